// Test support: a real pelmar_share on a temporary folder, and a headless Chromium from Debian.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const program = path.resolve(
  here,
  process.env.PELMAR_SHARE || '../../build/debug/bin/pelmar_share',
);

export const shots = path.join(repo, 'build', 'page');

// A folder tree described as { 'a/b.txt': 'text' | Buffer, 'empty/': null }.
export function makeTree(spec = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmar-page-'));
  for (const [rel, content] of Object.entries(spec)) {
    const full = path.join(dir, rel);
    if (rel.endsWith('/')) fs.mkdirSync(full, { recursive: true });
    else {
      fs.mkdirSync(path.dirname(full), { recursive: true });
      fs.writeFileSync(full, content);
    }
  }
  return dir;
}

// Starts the share on `folder` and serves the page from the source tree, so the tests see the
// page as it is now and not a copy from an older build.
export async function startShare(folder, { port = 0 } = {}) {
  const child = spawn(
    program,
    [folder, '--port', String(port), '--assets', path.join(repo, 'app')],
    {
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  const lines = readline.createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error('pelmar_share printed no address\n' + stderr)),
      30000,
    );
    lines.once('line', (l) => {
      clearTimeout(timer);
      resolve(l);
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`pelmar_share exited with ${code}\n${stderr}`));
    });
  });
  lines.on('line', () => {}); // keep draining the request log
  const m = /:(\d+)\/?\s*$/.exec(first.trim());
  if (!m) throw new Error('no port in the first line: ' + first);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return {
    port: Number(m[1]),
    url: `http://127.0.0.1:${m[1]}/`,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
    },
  };
}

// For a test file's `after` hook: closes the browser, stops the share (either may be missing
// when `before` failed half-way) and removes the folders.
export async function cleanUp({ browser, share }, ...folders) {
  await browser?.close();
  await share?.stop();
  for (const d of folders) if (d) fs.rmSync(d, { recursive: true, force: true });
}

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmar-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
      '--disable-sync',
    ],
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A new page that fails the test on any script error or alert, the marks of injected markup.
export async function openPage(browser, url, { viewport } = {}) {
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push('page error: ' + e.message));
  page.on('dialog', (d) => {
    page.problems.push('dialog: ' + d.message());
    d.dismiss().catch(() => {});
  });
  await page.goto(url);
  return page;
}

// The names of the rows listed, in order.
export const rowNames = (page) =>
  page.$$eval('#list .row', (rows) =>
    rows
      .sort((a, b) => a.dataset.pos - b.dataset.pos)
      .map((r) => r.querySelector('.name').textContent),
  );
export const waitRows = (page, names) =>
  page.waitForFunction(
    (want) => {
      const got = [...document.querySelectorAll('#list .row')]
        .sort((a, b) => a.dataset.pos - b.dataset.pos)
        .map((r) => r.querySelector('.name').textContent);
      return JSON.stringify(got) === JSON.stringify(want);
    },
    names,
    { timeout: 30000 },
  );

// A small valid PNG of one colour, for thumbnails and the preview.
export function png(width, height, [r, g, b]) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const x of buf) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'ascii');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) raw.set([r, g, b], y * (width * 3 + 1) + 1 + x * 3);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The row of the entry called `name` (exactly), and its main button.
export const row = (page, name) =>
  page
    .locator('#list .row')
    .filter({ has: page.locator('.name').getByText(name, { exact: true }) });
export const openRow = (page, name) => row(page, name).locator('.main').click();
