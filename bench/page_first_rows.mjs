// The page of a running pelmar_share in headless Chromium: for each of RUNS fresh pages, the
// time from the start of the GET /api/files request to its last byte, and to the first rows
// in the list. One line per run, "request_ms first_rows_ms". Run by bench/run.sh page, with
// the browser and Playwright of the page tests (tests/page, `npm ci` there).
//
//   node bench/page_first_rows.mjs URL RUNS
import { launchBrowser } from '../tests/page/share.mjs';

const [url, runsText = '5'] = process.argv.slice(2);
if (!url) {
  console.error('usage: node bench/page_first_rows.mjs URL [RUNS]');
  process.exit(2);
}

const browser = await launchBrowser();
try {
  await browser.context.addInitScript(() => {
    new MutationObserver((_, observer) => {
      if (document.querySelector('#list .row')) {
        window.firstRowAt = performance.now();
        observer.disconnect();
      }
    }).observe(document, { subtree: true, childList: true });
  });
  for (let i = 0; i < Number(runsText); i++) {
    const page = await browser.context.newPage();
    await page.goto(url);
    await page.locator('#list .row').first().waitFor({ timeout: 120000 });
    const { request, total } = await page.evaluate(() => {
      const e = performance.getEntriesByType('resource').find((x) => x.name.endsWith('/api/files'));
      return { request: e.responseEnd - e.startTime, total: window.firstRowAt - e.startTime };
    });
    console.log(`${request.toFixed(1)} ${total.toFixed(1)}`);
    await page.close();
  }
} finally {
  await browser.close();
}
