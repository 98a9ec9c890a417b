import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { makeTree, startShare, launchBrowser, openPage, waitRows, row } from './share.mjs';

let folder, browser;
const shares = [];
// Every share started here is stopped at the end, even after a failure.
const start = async (options) => {
  const s = await startShare(folder, options);
  shares.push(s);
  return s;
};
before(async () => {
  folder = makeTree({ 'docs/': null, 'docs/a.txt': 'a', 'b.txt': 'b' });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  for (const s of shares) await s.stop();
  fs.rmSync(folder, { recursive: true, force: true });
});

test('shows that the owner stopped the share, and comes back with it', async () => {
  let share = await start();
  const port = share.port;
  const page = await openPage(browser, share.url + '#/docs');
  await waitRows(page, ['a.txt']);
  await page.getByText('En direct').waitFor({ timeout: 30000 });
  // a change from outside reaches the page, so the server counts it among its live clients
  const made = await fetch(share.url + 'api/mkdir', {
    method: 'POST',
    body: JSON.stringify({ path: 'docs/vu' }),
  });
  assert.equal(made.status, 200);
  await row(page, 'vu').waitFor({ timeout: 30000 });

  await share.stop();
  await page
    .locator('#banner')
    .getByText('Le serveur distant a été arrêté par son utilisateur.')
    .waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#list .row').count(), 0);
  await page.getByText('Reconnexion…').waitFor({ timeout: 30000 });

  // the owner shares again on the same port: the page reconnects by itself and lists again
  fs.writeFileSync(`${folder}/nouveau.txt`, 'n');
  share = await start({ port });
  await row(page, 'nouveau.txt').waitFor({ timeout: 60000 });
  assert.ok(await page.locator('#banner').isHidden());
  await page.getByText('En direct').waitFor({ timeout: 30000 });
  await share.stop();
  assert.deepEqual(page.problems, []);
});

test('keeps the last listing and reports it when the share cannot be reached', async () => {
  const share = await start();
  const page = await openPage(browser, share.url);
  await row(page, 'b.txt').waitFor();
  // the listing route fails while the rest is up: the old rows stay under the message
  await page.route('**/api/files', (r) =>
    r.fulfill({ status: 500, body: 'Internal Server Error' }),
  );
  await page.evaluate(() => document.getElementById('retry').click());
  await page.getByText('Erreur 500 reçue du serveur distant.').waitFor({ timeout: 30000 });
  assert.ok(await row(page, 'b.txt').isVisible());
  await page.route('**/api/files', (r) => r.abort('connectionrefused'));
  await page.getByRole('button', { name: 'Réessayer' }).click();
  await page.getByText('Impossible de joindre le serveur distant.').waitFor({ timeout: 30000 });
  await page.unroute('**/api/files');
  await page.getByRole('button', { name: 'Réessayer' }).click();
  await page.locator('#banner').waitFor({ state: 'hidden', timeout: 30000 });
  await share.stop();
});
