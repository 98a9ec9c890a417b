// The page of a running pelmar_share in headless Chromium, on a folder of photos: the time from
// the page's start to the last small picture of the folder shown, and the bytes the pictures
// cost. "originals" answers 404 for the small-picture route, as an older share does, so that
// the page falls back to the original files. One line per run, "ms bytes requests".
//
//   node bench/page_thumbnails.mjs URL#/FOLDER COUNT small|originals RUNS
import { launchBrowser } from '../tests/page/share.mjs';

const [url, countText, mode = 'small', runsText = '3'] = process.argv.slice(2);
if (!url || !countText) {
  console.error('usage: node bench/page_thumbnails.mjs URL#/FOLDER COUNT [small|originals] [RUNS]');
  process.exit(2);
}
const count = Number(countText);

const browser = await launchBrowser();
try {
  for (let i = 0; i < Number(runsText); i++) {
    const page = await browser.context.newPage();
    // tall enough that every row of the folder is on screen
    await page.setViewportSize({ width: 800, height: 80 * count + 400 });
    if (mode === 'originals')
      await page.route('**/api/thumbnail?**', (r) => r.fulfill({ status: 404, body: '' }));
    let bytes = 0,
      requests = 0;
    page.on('requestfinished', async (r) => {
      if (!/\/api\/(thumbnail|download)\?/.test(r.url())) return;
      requests++;
      const sizes = await r.sizes().catch(() => null);
      if (sizes) bytes += sizes.responseBodySize;
    });
    const start = Date.now();
    await page.goto(url);
    await page.waitForFunction(
      (n) => {
        const imgs = [...document.querySelectorAll('#list .row .pic img')];
        return imgs.length === n && imgs.every((img) => img.complete && img.naturalWidth > 0);
      },
      count,
      { timeout: 600000, polling: 50 },
    );
    const ms = Date.now() - start;
    await page.waitForTimeout(200); // the last sizes
    console.log(`${ms} ${bytes} ${requests}`);
    await page.close();
  }
} finally {
  await browser.close();
}
