// Direct links to the share's files, as a phone opens them from the page or a bookmark: what
// the browser shows must be the file as it is now, in its own characters.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeTree, startShare, launchBrowser, cleanUp } from './share.mjs';

let folder, share, browser;

before(async () => {
  folder = makeTree({
    'notes en français.txt': 'Café, à bientôt, garçon, œuvre — 30 €\n',
    'version.txt': 'première version\n',
    'supprimé.txt': 'bientôt parti\n',
  });
  share = await startShare(folder);
  browser = await launchBrowser();
});
after(() => cleanUp({ browser, share }, folder));

const link = (name) => share.url + 'api/download?inline=true&path=' + encodeURIComponent(name);

// The text the browser shows for a page that holds only text.
async function shownText(page, address) {
  const response = await page.goto(address);
  return { status: response.status(), text: (await page.locator('body').innerText()).trim() };
}

test('a UTF-8 text file is shown in its own characters', async () => {
  const page = await browser.context.newPage();
  const shown = await shownText(page, link('notes en français.txt'));
  assert.equal(shown.status, 200);
  assert.equal(shown.text, 'Café, à bientôt, garçon, œuvre — 30 €');
  await page.close();
});

test('a link to a removed file shows the French reason, not an error page', async () => {
  const page = await browser.context.newPage();
  assert.equal((await shownText(page, link('supprimé.txt'))).text, 'bientôt parti');
  fs.rmSync(path.join(folder, 'supprimé.txt'));
  const shown = await shownText(page, link('supprimé.txt'));
  assert.equal(shown.status, 403);
  assert.equal(shown.text, 'Accès interdit ou fichier absent');
  await page.close();
});

test('a replaced file is never shown from an old copy', async () => {
  const page = await browser.context.newPage();
  assert.equal((await shownText(page, link('version.txt'))).text, 'première version');
  // the same length, and a time that a coarse clock could not tell apart: only the content moves
  const file = path.join(folder, 'version.txt');
  const { mtime } = fs.statSync(file);
  fs.writeFileSync(file, 'seconde  version\n');
  fs.utimesSync(file, mtime, new Date(mtime.getTime() + 1500));
  // opened again from the address bar, and through the history
  assert.equal((await shownText(page, link('version.txt'))).text, 'seconde  version');
  await page.goto('about:blank');
  await page.goBack();
  assert.equal((await page.locator('body').innerText()).trim(), 'seconde  version');
  await page.close();
});
