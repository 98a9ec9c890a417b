// Times the page in headless Chromium against a real pelmar_share on large generated trees.
// Not a test: run it by hand with `node measure.mjs` and read the figures.
import fs from 'node:fs';
import path from 'node:path';
import { makeTree, startShare, launchBrowser, openPage } from './share.mjs';

const pageBytes = fs.statSync(new URL('../../app/assets/interface.html', import.meta.url)).size;
console.log(`page size: ${pageBytes} bytes`);

function bigTree(folders, filesPerFolder) {
  const dir = makeTree();
  for (let f = 0; f < folders; f++) {
    const sub = path.join(dir, `dossier ${String(f).padStart(4, '0')}`);
    fs.mkdirSync(sub);
    for (let i = 0; i < filesPerFolder; i++)
      fs.writeFileSync(path.join(sub, `fichier ${i}.txt`), '');
  }
  return dir;
}

// From a click on the folder row at `index` of the root: the time until its rows are laid out,
// and until the next frame.
async function openFolder(page, index) {
  await page.locator('#list .row').first().waitFor({ timeout: 120000 });
  return page.evaluate(async (i) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const list = document.getElementById('list');
    window.scrollTo(0, list.getBoundingClientRect().top + scrollY + i * 60);
    await frame();
    await frame();
    const main = list.querySelector(`.row[data-pos="${i}"] .main`);
    const t0 = performance.now();
    main.click();
    void document.body.offsetHeight;
    const laid = performance.now() - t0;
    await frame();
    if (!list.querySelector('.row')) throw new Error('nothing shown');
    return [laid, performance.now() - t0];
  }, index);
}

// The listing: from the start of its request to its arrival, and to the first rows in the page.
async function firstShow(page) {
  await page.locator('#list .row').first().waitFor({ timeout: 120000 });
  return page.evaluate(() => {
    const e = performance.getEntriesByType('resource').find((x) => x.name.endsWith('/api/files'));
    return { request: e.responseEnd - e.startTime, total: window.firstRowAt - e.startTime };
  });
}
const watchFirstRow = () => {
  new MutationObserver((_, obs) => {
    if (document.querySelector('#list .row')) {
      window.firstRowAt = performance.now();
      obs.disconnect();
    }
  }).observe(document, { subtree: true, childList: true });
};

const browser = await launchBrowser();
await browser.context.addInitScript(watchFirstRow);
for (const [label, folders, per] of [
  ['one folder of 10,000 entries', 1, 10000],
  ['tree of 100,000 entries', 1000, 99],
]) {
  const dir = bigTree(folders, per);
  const share = await startShare(dir);
  try {
    const page = await openPage(browser, share.url);
    if (process.env.VERBOSE) page.on('console', (m) => console.log('  page:', m.text()));
    const shown = await firstShow(page);
    const runs = [];
    for (let i = 0; i < 7; i++) {
      runs.push(await openFolder(page, folders === 1 ? 0 : 137 * i));
      await page.getByRole('button', { name: 'Racine' }).click();
    }
    const med = (k) =>
      runs
        .map((r) => r[k])
        .sort((a, b) => a - b)[3]
        .toFixed(1);
    console.log(
      `${label}: listing received ${shown.request.toFixed(0)} ms after the request, ` +
        `first rows shown ${shown.total.toFixed(0)} ms after it; ` +
        `opening a folder (median of 7): laid out in ${med(0)} ms, next frame at ${med(1)} ms`,
    );
  } finally {
    await share.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
await browser.close();
