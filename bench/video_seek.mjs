// Time to the first frame of a video opened and seeked to its middle, in headless Chromium.
// Each run uses a fresh browser context (empty cache); servers are alternated run by run.
//
//   node bench/video_seek.mjs RUNS NAME=URL [NAME=URL...]
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../tests/page/package.json'));
const { chromium } = require('playwright-core');

const [runsText, ...targets] = process.argv.slice(2);
const runs = Number(runsText);
const servers = targets.map((t) => { const i = t.indexOf('='); return { name: t.slice(0, i), url: t.slice(i + 1) }; });

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--no-first-run', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
});

// In the page: from setting the source to the first frame painted after the seek to the middle.
async function measure(url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.setContent('<body style="margin:0"></body>');
  const result = await page.evaluate(async (src) => {
    const video = document.createElement('video');
    video.muted = true;
    video.preload = 'auto';
    video.width = 640;
    document.body.append(video);
    const start = performance.now();
    const failed = new Promise((resolve) => { video.onerror = () => resolve({ error: String(video.error?.message || video.error?.code) }); });
    const done = (async () => {
      await new Promise((r) => video.addEventListener('loadedmetadata', r, { once: true }));
      const metadata = performance.now() - start;
      video.currentTime = video.duration / 2;
      await new Promise((r) => video.addEventListener('seeked', r, { once: true }));
      const seeked = performance.now() - start;
      // The frame at the new position reaching the screen; 'seeked' alone when the compositor
      // reports no frame within 5 s.
      const frame = await Promise.race([
        new Promise((r) => video.requestVideoFrameCallback(() => r(performance.now() - start))),
        new Promise((r) => setTimeout(() => r(null), 5000)),
      ]);
      return { metadata, seeked, frame, at: video.currentTime, duration: video.duration };
    })();
    const timeout = new Promise((r) => setTimeout(() => r({ error: 'timeout after 120 s' }), 120000));
    video.src = src;
    return Promise.race([done, failed, timeout]);
  }, url);
  await context.close();
  return result;
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.floor((s.length - 1) / 2)] : NaN; };
const times = Object.fromEntries(servers.map((s) => [s.name, []]));
for (let i = 1; i <= runs; i++) {
  for (const server of servers) {
    const r = await measure(server.url);
    if (r.error) { console.log(`run ${i} ${server.name}: error ${r.error}`); continue; }
    const shown = r.frame ?? r.seeked;
    times[server.name].push(shown);
    console.log(`run ${i} ${server.name}: metadata ${r.metadata.toFixed(0)} ms, seeked ${r.seeked.toFixed(0)} ms, ` +
      `first frame ${r.frame === null ? 'not reported' : r.frame.toFixed(0) + ' ms'} (at ${r.at.toFixed(1)} of ${r.duration.toFixed(1)} s)`);
  }
}
for (const server of servers) {
  console.log(`${server.name}: median time from opening to the frame at the middle ${median(times[server.name]).toFixed(0)} ms over ${times[server.name].length} runs ` +
    '(the painted frame when the browser reports it, else its \'seeked\' event)');
}
await browser.close();
