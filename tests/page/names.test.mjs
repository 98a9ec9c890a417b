import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  makeTree,
  startShare,
  launchBrowser,
  openPage,
  waitRows,
  openRow,
  row,
  cleanUp,
} from './share.mjs';

let folder, share, browser;
const names = [
  '100% sûr.txt',
  'IMG_0001.heic',
  'a%20b.txt',
  'archive été.zip',
  'fête 🎉.bin',
  'lettre.docx',
];

before(async () => {
  folder = makeTree(Object.fromEntries(names.map((n) => [n, 'content of ' + n])));
  share = await startShare(folder);
  browser = await launchBrowser();
});
after(() => cleanUp({ browser, share }, folder));

// The name Chromium saves a download under, `start` being what makes it start.
async function savedName(page, start) {
  const [download] = await Promise.all([page.waitForEvent('download'), start()]);
  const name = download.suggestedFilename();
  await download.cancel();
  return name;
}

test('files the browser cannot show are saved under their own names', async () => {
  const page = await openPage(browser, share.url);
  const tabs = page.context().pages().length;
  await waitRows(page, names);
  // tapping the row of a zip or a document, or "Ouvrir" in its menu, saves it
  assert.equal(await savedName(page, () => openRow(page, 'archive été.zip')), 'archive été.zip');
  assert.equal(await savedName(page, () => openRow(page, 'lettre.docx')), 'lettre.docx');
  assert.equal(
    await savedName(page, async () => {
      await row(page, 'IMG_0001.heic').locator('.more').click();
      await page.getByRole('menuitem', { name: 'Ouvrir' }).click();
    }),
    'IMG_0001.heic',
  );
  assert.equal(page.context().pages().length, tabs, 'no tab opened');
  assert.deepEqual(page.problems, []);
});

test("the server's headers name a file shown in place or not, whatever its name", async () => {
  const page = await browser.context.newPage();
  for (const name of ['archive été.zip', 'a%20b.txt', '100% sûr.txt', 'fête 🎉.bin']) {
    for (const inline of name.endsWith('.txt') ? [''] : ['', '&inline=true']) {
      const address = share.url + 'api/download?path=' + encodeURIComponent(name) + inline;
      // a download ends the navigation with an error
      const saved = await savedName(page, () => page.goto(address).catch(() => {}));
      assert.equal(saved, name, address);
    }
  }
  await page.close();
});

test('a failed change shows French only: the server’s own text, or the page’s', async () => {
  const page = await openPage(browser, share.url);
  await waitRows(page, names);
  const rename = async (from, to) => {
    await row(page, from).locator('.more').click();
    await page.getByRole('menuitem', { name: 'Renommer' }).click();
    const dialog = page.getByRole('dialog', { name: 'Renommer' });
    await dialog.getByRole('textbox', { name: 'Nouveau nom' }).fill(to);
    await dialog.getByRole('button', { name: 'Enregistrer' }).click();
    await page.locator('#toast').filter({ hasText: /./ }).waitFor();
    const text = await page.locator('#toast').textContent();
    await page.evaluate(() => (document.getElementById('toast').textContent = ''));
    return text;
  };
  const failed = "Impossible de renommer l'élément.";

  // onto a name already taken, against the real server: its French text is shown
  const real = await rename('lettre.docx', 'a%20b.txt');
  assert.equal(real, failed + ' Un élément porte déjà ce nom.');
  assert.equal(fs.readFileSync(path.join(folder, 'lettre.docx'), 'utf8'), 'content of lettre.docx');

  // [Content-Type, Content-Language, body, what the page shows]
  const replies = [
    [
      'text/plain; charset=utf-8',
      'fr',
      'Espace disque insuffisant.',
      failed + ' Espace disque insuffisant.',
    ],
    ['text/plain; charset=utf-8', null, 'No such file or directory', failed],
    ['text/plain; charset=utf-8', null, 'Espace disque insuffisant.', failed],
    ['text/plain', null, 'Permission denied', failed],
    ['text/html', 'fr', 'Espace disque insuffisant.', failed],
    ['text/plain', null, 'Internal Server Error', failed],
  ];
  for (const [type, language, body, shown] of replies) {
    const headers = { 'Content-Type': type };
    if (language) headers['Content-Language'] = language;
    await page.route('**/api/rename', (r) => r.fulfill({ status: 500, headers, body }));
    assert.equal(
      await rename('lettre.docx', 'autre.docx'),
      shown,
      [type, language, body].join(' '),
    );
    await page.unroute('**/api/rename');
  }
  assert.deepEqual(page.problems, []);
});
