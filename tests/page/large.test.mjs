import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeTree, startShare, launchBrowser, openPage, row, cleanUp } from './share.mjs';

const count = 10000;
const name = (i) => `photo ${String(i).padStart(5, '0')}.txt`;
let folder, share, browser;

before(async () => {
  folder = makeTree({ 'grand/': null });
  for (let i = 0; i < count; i++) fs.writeFileSync(path.join(folder, 'grand', name(i)), '');
  share = await startShare(folder);
  browser = await launchBrowser();
});
after(() => cleanUp({ browser, share }, folder));

test('a folder of 10,000 entries builds only the rows in view and reaches every one', async () => {
  const page = await openPage(browser, share.url + '#/grand');
  await row(page, name(0)).waitFor({ timeout: 60000 });
  const built = await page.locator('#list .row').count();
  assert.ok(built > 5 && built < 100, `${built} rows built`);
  assert.equal(
    await page.locator('#list .row').first().getAttribute('aria-setsize'),
    String(count),
  );

  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  await row(page, name(count - 1)).waitFor();
  assert.ok((await page.locator('#list .row').count()) < 100);
  assert.ok(await row(page, name(count - 1)).isVisible());

  // from the keyboard: End goes to the last entry, arrows walk back through rows built on the way
  await page.evaluate(() => window.scrollTo(0, 0));
  await row(page, name(0)).locator('.main').focus();
  await page.keyboard.press('End');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(
    await page.evaluate(() => document.activeElement.querySelector('.name').textContent),
    name(count - 3),
  );
  // the rows stay in list order in the document, so Tab follows the list, also after scrolling up
  await page.evaluate(() => window.scrollBy(0, -1500));
  await page.waitForFunction(() =>
    [...document.querySelectorAll('#list .row')].some((r) => r.dataset.pos < 9960),
  );
  const order = await page.$$eval('#list .row', (rows) => rows.map((r) => Number(r.dataset.pos)));
  assert.deepEqual(
    order,
    [...order].sort((a, b) => a - b),
  );
});
