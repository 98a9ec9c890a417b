import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  makeTree,
  startShare,
  launchBrowser,
  openPage,
  waitRows,
  row,
  png,
  cleanUp,
} from './share.mjs';

let folder, share, browser;
const picked = [];
// A local folder to pick files from; removed with the rest at the end, even after a failure.
const pickFolder = () => {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmar-pick-'));
  picked.push(d);
  return d;
};
const sha = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

before(async () => {
  folder = makeTree({
    'docs/': null,
    'docs/old.txt': 'old',
    'keep.txt': 'keep',
    'gone/': null,
    'gone/inner.txt': 'x',
    'photo.png': png(64, 48, [30, 120, 200]),
  });
  share = await startShare(folder);
  browser = await launchBrowser();
});
after(() => cleanUp({ browser, share }, folder, ...picked));

test('uploads several files into a sub-folder with a moving progress bar', async () => {
  const local = pickFolder();
  const files = {
    'big.bin': crypto.randomBytes(24 * 1024 * 1024),
    'photo été.jpg': crypto.randomBytes(70000),
    'empty.txt': Buffer.alloc(0),
  };
  for (const [n, b] of Object.entries(files)) fs.writeFileSync(path.join(local, n), b);

  const page = await openPage(browser, share.url + '#/docs');
  await waitRows(page, ['old.txt']);
  // a slow link, so that the bar is seen between empty and full
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: 16 * 1024 * 1024,
  });
  await page.evaluate(() => {
    window.seen = [];
    new MutationObserver(() => {
      const p = document.querySelector('.up progress');
      if (p) window.seen.push([p.value, p.max]);
    }).observe(document.getElementById('uploads'), {
      subtree: true,
      attributes: true,
      childList: true,
      characterData: true,
    });
  });
  await page.locator('#files').setInputFiles(Object.keys(files).map((n) => path.join(local, n)));
  await page.getByText('3 fichiers envoyés').waitFor({ timeout: 60000 });
  const seen = await page.evaluate(() => window.seen);
  const total = Object.values(files).reduce((n, b) => n + b.length, 0);
  assert.ok(seen.every(([, max]) => max === total));
  const between = seen.filter(([v]) => v > 0 && v < total);
  assert.ok(between.length >= 2, 'progress seen moving: ' + JSON.stringify(seen.slice(0, 8)));
  for (let i = 1; i < seen.length; i++)
    assert.ok(seen[i][0] >= seen[i - 1][0], 'progress never goes back');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: -1,
  });

  for (const [n, b] of Object.entries(files))
    assert.equal(sha(fs.readFileSync(path.join(folder, 'docs', n))), sha(b), n);
  await waitRows(page, ['big.bin', 'empty.txt', 'old.txt', 'photo été.jpg']);
});

test('uploads a whole folder below the current one, keeping its layout', async () => {
  const local = pickFolder();
  fs.mkdirSync(path.join(local, 'Album', 'Jour 2'), { recursive: true });
  fs.writeFileSync(path.join(local, 'Album', 'a.txt'), 'A');
  fs.writeFileSync(path.join(local, 'Album', 'Jour 2', 'b.txt'), 'B');
  const page = await openPage(browser, share.url + '#/docs');
  await row(page, 'old.txt').waitFor();
  await page.locator('#dir').setInputFiles(path.join(local, 'Album'));
  await row(page, 'Album').waitFor({ timeout: 30000 });
  assert.equal(fs.readFileSync(path.join(folder, 'docs/Album/a.txt'), 'utf8'), 'A');
  assert.equal(fs.readFileSync(path.join(folder, 'docs/Album/Jour 2/b.txt'), 'utf8'), 'B');
});

test('asks before replacing a file of the same name, then shows the new content', async () => {
  const local = pickFolder();
  const replacement = png(32, 32, [200, 30, 30]);
  fs.writeFileSync(path.join(local, 'photo.png'), replacement);
  const page = await openPage(browser, share.url);
  const thumbWidth = () =>
    row(page, 'photo.png')
      .locator('img')
      .evaluate((i) => i.complete && i.naturalWidth);
  await row(page, 'photo.png').waitFor();
  await page.waitForFunction(() => document.querySelector('#list .row img')?.naturalWidth === 64);
  await page.locator('#files').setInputFiles(path.join(local, 'photo.png'));
  await page
    .getByText('Le fichier "photo.png" existe déjà dans ce dossier. Voulez-vous le remplacer ?')
    .waitFor();
  await page.getByRole('button', { name: 'Annuler' }).click();
  assert.equal(await thumbWidth(), 64);
  await page.locator('#files').setInputFiles(path.join(local, 'photo.png'));
  await page.getByRole('button', { name: 'Remplacer' }).click();
  await page.getByText('Envoyé').waitFor({ timeout: 30000 });
  assert.equal(sha(fs.readFileSync(path.join(folder, 'photo.png'))), sha(replacement));
  // the browser keeps files for a while: the thumbnail must not be the old picture
  await page.waitForFunction(
    () => document.querySelector('#list .row img')?.naturalWidth === 32,
    null,
    { timeout: 30000 },
  );
});

test('files dropped on the page go to the current folder', async () => {
  const page = await openPage(browser, share.url + '#/docs');
  await row(page, 'old.txt').waitFor();
  const files = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['un'], 'un.txt'));
    dt.items.add(new File(['deux'], 'deux.txt'));
    return dt;
  });
  await page.dispatchEvent('main', 'dragenter', { dataTransfer: files });
  await page.getByText('Déposez ici pour envoyer dans « docs »').waitFor();
  await page.dispatchEvent('main', 'drop', { dataTransfer: files });
  await row(page, 'deux.txt').waitFor({ timeout: 30000 });
  assert.ok(await page.locator('#drop').isHidden());
  assert.equal(fs.readFileSync(path.join(folder, 'docs', 'un.txt'), 'utf8'), 'un');
  assert.equal(fs.readFileSync(path.join(folder, 'docs', 'deux.txt'), 'utf8'), 'deux');
});

test('creates, renames and deletes through the dialogs', async () => {
  const page = await openPage(browser, share.url + '#/docs');
  await row(page, 'old.txt').waitFor();

  await page.getByRole('button', { name: 'Nouveau dossier' }).click();
  const dlg = page.getByRole('dialog', { name: 'Nouveau dossier' });
  const field = dlg.getByRole('textbox', { name: 'Nom du dossier' });
  assert.ok(await field.evaluate((e) => e === document.activeElement));
  // a blank name keeps the dialog open and sends nothing; Enter does not confirm
  await field.fill('   ');
  await dlg.getByRole('button', { name: 'Créer' }).click();
  await field.fill('  Projets 2026 ');
  await field.press('Enter');
  assert.ok(await dlg.isVisible());
  await dlg.getByRole('button', { name: 'Créer' }).click();
  await row(page, 'Projets 2026').waitFor();
  assert.ok(fs.statSync(path.join(folder, 'docs', 'Projets 2026')).isDirectory());

  await row(page, 'old.txt').locator('.more').click();
  await page.getByRole('menuitem', { name: 'Renommer' }).click();
  const ren = page.getByRole('dialog', { name: 'Renommer' });
  const name = ren.getByRole('textbox', { name: 'Nouveau nom' });
  assert.equal(await name.inputValue(), 'old.txt');
  // the unchanged name keeps the dialog open
  await ren.getByRole('button', { name: 'Enregistrer' }).click();
  assert.ok(await ren.isVisible());
  await name.fill(' nouveau.txt ');
  await ren.getByRole('button', { name: 'Enregistrer' }).click();
  await row(page, 'nouveau.txt').waitFor();
  assert.equal(fs.readFileSync(path.join(folder, 'docs', 'nouveau.txt'), 'utf8'), 'old');
  assert.ok(!fs.existsSync(path.join(folder, 'docs', 'old.txt')));

  await page.getByRole('button', { name: 'Racine' }).click();
  await row(page, 'gone').locator('.more').click();
  await page.getByRole('menuitem', { name: 'Supprimer' }).click();
  const del = page.getByRole('dialog', { name: 'Confirmer la suppression' });
  await del
    .getByText('Voulez-vous vraiment supprimer définitivement ce dossier et son contenu : "gone" ?')
    .waitFor();
  await del.getByRole('button', { name: 'Supprimer' }).click();
  await row(page, 'gone').waitFor({ state: 'detached' });
  assert.ok(!fs.existsSync(path.join(folder, 'gone')));
  assert.deepEqual(page.problems, []);
});

test('a click beside a dialog cancels it', async () => {
  const page = await openPage(browser, share.url);
  await row(page, 'keep.txt').waitFor();
  await row(page, 'keep.txt').locator('.more').click();
  await page.getByRole('menuitem', { name: 'Supprimer' }).click();
  await page.getByRole('dialog').waitFor();
  await page.mouse.click(5, 5);
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.ok(fs.existsSync(path.join(folder, 'keep.txt')));
});

test("another client's change shows without reloading", async () => {
  const watcher = await openPage(browser, share.url + '#/docs');
  await row(watcher, 'nouveau.txt').waitFor();
  await watcher.getByText('En direct').waitFor({ timeout: 30000 });
  const other = await openPage(browser, share.url + '#/docs');
  await row(other, 'nouveau.txt').locator('.more').click();
  await other.getByRole('menuitem', { name: 'Supprimer' }).click();
  await other.getByRole('dialog').getByRole('button', { name: 'Supprimer' }).click();
  // the watcher sees it go and stays in its folder
  await row(watcher, 'nouveau.txt').waitFor({ state: 'detached', timeout: 30000 });
  assert.equal(await watcher.locator('#crumbs [aria-current="page"]').textContent(), 'docs');
  // when its folder itself goes, the watcher falls back to the closest folder still there
  await other.getByRole('button', { name: 'Racine' }).click();
  await row(other, 'docs').locator('.more').click();
  await other.getByRole('menuitem', { name: 'Supprimer' }).click();
  await other.getByRole('dialog').getByRole('button', { name: 'Supprimer' }).click();
  await row(watcher, 'keep.txt').waitFor({ timeout: 30000 });
  assert.deepEqual(await watcher.locator('#crumbs li').allTextContents(), ['Racine']);
});

test('says so in French when an upload fails', async () => {
  const local = pickFolder();
  fs.writeFileSync(path.join(local, 'late.txt'), 'late');
  const page = await openPage(browser, share.url);
  await row(page, 'keep.txt').waitFor();
  await page.route('**/api/upload', (route) => route.abort('connectionreset'));
  await page.locator('#files').setInputFiles(path.join(local, 'late.txt'));
  await page
    .locator('.up.fail')
    .getByText("Échec de l'envoi du fichier.")
    .waitFor({ timeout: 30000 });
  await page.locator('#toast').getByText("Échec de l'envoi du fichier.").waitFor();
  assert.ok(!fs.existsSync(path.join(folder, 'late.txt')));
});

test('a file called paths is stored beside the others', async () => {
  const local = pickFolder();
  const files = { paths: crypto.randomBytes(5000), 'autre.txt': Buffer.from('autre') };
  for (const [n, b] of Object.entries(files)) fs.writeFileSync(path.join(local, n), b);
  const page = await openPage(browser, share.url);
  await row(page, 'keep.txt').waitFor();
  await page.locator('#files').setInputFiles(Object.keys(files).map((n) => path.join(local, n)));
  await page.getByText('2 fichiers envoyés').waitFor({ timeout: 30000 });
  for (const [n, b] of Object.entries(files))
    assert.equal(sha(fs.readFileSync(path.join(folder, n))), sha(b), n);
  await row(page, 'paths').waitFor();
  assert.deepEqual(page.problems, []);
});
