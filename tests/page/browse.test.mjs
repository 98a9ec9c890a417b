import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  makeTree,
  startShare,
  launchBrowser,
  openPage,
  rowNames,
  waitRows,
  openRow,
  png,
  shots,
  cleanUp,
} from './share.mjs';

const hostile = '<img src=x onerror=alert(1)>.txt';
let folder, share, browser;

before(async () => {
  folder = makeTree({
    'Photos/': null,
    'Photos/Vacances/': null,
    'Photos/Vacances/plage.png': png(64, 48, [30, 120, 200]),
    'Photos/cassée.png': Buffer.from('this is not a picture'),
    'Vide/': null,
    'docs/': null,
    'docs/rapport final.txt': 'x'.repeat(1536),
    'docs/notes.txt': '',
    [hostile]: 'gotcha',
    'a.bin': Buffer.alloc(1048576),
    'Été.txt': 'accent',
  });
  share = await startShare(folder);
  browser = await launchBrowser();
});
after(() => cleanUp({ browser, share }, folder));

test('lists folder by folder with the breadcrumb trail, sizes and the back button', async () => {
  const page = await openPage(browser, share.url);
  // folders first, then files, each in listing order
  await waitRows(page, ['Photos', 'Vide', 'docs', hostile, 'a.bin', 'Été.txt']);
  const subs = await page.locator('#list .row .sub').allTextContents();
  // French notation: a decimal comma
  assert.deepEqual(subs, ['Dossier', 'Dossier', 'Dossier', '6,0 o', '1,0 Mo', '6,0 o']);
  assert.deepEqual(await page.locator('#crumbs li').allTextContents(), ['Racine']);

  await openRow(page, 'docs');
  await waitRows(page, ['notes.txt', 'rapport final.txt']);
  assert.deepEqual(await page.locator('#list .row .sub').allTextContents(), ['0 o', '1,5 Ko']);

  await page.getByRole('button', { name: 'Racine' }).click();
  await openRow(page, 'Photos');
  await openRow(page, 'Vacances');
  await waitRows(page, ['plage.png']);
  assert.deepEqual(await page.locator('#crumbs li').allTextContents(), [
    'Racine',
    'Photos',
    'Vacances',
  ]);
  // the current folder is not a link; its parents are
  assert.equal(await page.locator('#crumbs [aria-current="page"]').textContent(), 'Vacances');
  assert.equal(await page.locator('#crumbs button', { hasText: 'Vacances' }).count(), 0);

  await page.locator('#crumbs button', { hasText: 'Photos' }).click();
  await waitRows(page, ['Vacances', 'cassée.png']);
  // the browser's back button returns to the folder seen before, a reload keeps it
  await page.goBack();
  await waitRows(page, ['plage.png']);
  await page.reload();
  await waitRows(page, ['plage.png']);

  await page.getByRole('button', { name: 'Racine' }).click();
  await openRow(page, 'Vide');
  await page.getByText('Ce dossier est vide.').waitFor();
  assert.deepEqual(page.problems, []);
});

test('a hostile file name is shown as it is and runs nothing', async () => {
  const page = await openPage(browser, share.url);
  await page.locator('#list .row .name', { hasText: hostile }).waitFor();
  await page.locator('#q').fill('onerror');
  await waitRows(page, [hostile]);
  await page.getByRole('button', { name: 'Actions pour ' + hostile }).click();
  await page.getByRole('menuitem', { name: 'Supprimer' }).click();
  await page
    .getByText(`Voulez-vous vraiment supprimer définitivement ce fichier : "${hostile}" ?`)
    .waitFor();
  await page.getByRole('button', { name: 'Annuler' }).click();
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.equal(await page.evaluate(() => document.querySelectorAll('[onerror]').length), 0);
  assert.deepEqual(page.problems, []);
  assert.ok(fs.existsSync(path.join(folder, hostile)), 'cancelling must not delete');
});

test('search filters the whole tree as you type and shows where each result lives', async () => {
  const page = await openPage(browser, share.url);
  await page.locator('#list .row').first().waitFor();
  await page.locator('#q').fill('PLAGE');
  await waitRows(page, ['plage.png']);
  assert.match(await page.locator('#list .row .sub').textContent(), /Photos\/Vacances$/);
  // accents and case do not matter; folders come first, each group in listing order
  await page.locator('#q').fill('ete');
  await waitRows(page, ['Été.txt']);
  await page.locator('#q').fill('a');
  await page.getByText('6 résultats').waitFor();
  assert.deepEqual(await rowNames(page), [
    'Vacances',
    hostile,
    'plage.png',
    'cassée.png',
    'a.bin',
    'rapport final.txt',
  ]);
  await page.locator('#q').fill('zzz');
  await page.getByText('Aucun résultat.').waitFor();
  // opening a folder found by the search leaves the search
  await page.locator('#q').fill('vacan');
  await openRow(page, 'Vacances');
  await waitRows(page, ['plage.png']);
  assert.equal(await page.locator('#q').inputValue(), '');
});

test('images get thumbnails and a preview; a broken one says so', async () => {
  const page = await openPage(browser, share.url + '#/Photos/Vacances');
  await waitRows(page, ['plage.png']);
  await page.waitForFunction(
    () => document.querySelector('#list .row img')?.naturalWidth === 64,
    null,
    { timeout: 30000 },
  );
  await openRow(page, 'plage.png');
  const viewer = page.locator('dialog.viewer');
  await viewer.locator('img').waitFor();
  await page.waitForFunction(
    () => document.querySelector('dialog.viewer img')?.naturalWidth === 64,
  );
  // the wheel zooms in
  const box = await viewer.locator('img').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -400);
  await page.waitForFunction(() =>
    /scale\((?!1\))/.test(document.querySelector('dialog.viewer img').style.transform),
  );
  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });
  // the back button closes the preview and stays in the folder
  await openRow(page, 'plage.png');
  await viewer.waitFor();
  await page.goBack();
  await viewer.waitFor({ state: 'detached' });
  await waitRows(page, ['plage.png']);
  assert.deepEqual(await page.locator('#crumbs li').allTextContents(), [
    'Racine',
    'Photos',
    'Vacances',
  ]);

  await page.goto(share.url + '#/Photos');
  await openRow(page, 'cassée.png');
  await page.getByText("Impossible d'afficher l'aperçu.").waitFor();
  await page.getByRole('button', { name: 'Fermer' }).click();
  await viewer.waitFor({ state: 'detached' });
  // the thumbnail that failed falls back to a picture icon
  await page.waitForFunction(() => !document.querySelector('#list .row img'));
  assert.deepEqual(page.problems, []);
});

test('on a phone two fingers zoom the preview', async () => {
  const page = await openPage(browser, share.url + '#/Photos/Vacances', {
    viewport: { width: 360, height: 740 },
  });
  await openRow(page, 'plage.png');
  await page.waitForFunction(
    () => document.querySelector('dialog.viewer img')?.naturalWidth === 64,
  );
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
  const box = await page.locator('dialog.viewer img').boundingBox();
  const [cx, cy] = [box.x + box.width / 2, box.y + box.height / 2];
  const touch = (type, d) =>
    cdp.send('Input.dispatchTouchEvent', {
      type,
      touchPoints:
        type === 'touchEnd'
          ? []
          : [
              { x: cx - d, y: cy, id: 1 },
              { x: cx + d, y: cy, id: 2 },
            ],
    });
  await touch('touchStart', 20);
  for (let d = 30; d <= 80; d += 10) await touch('touchMove', d);
  await touch('touchEnd');
  const zoomed = await page.locator('dialog.viewer img').boundingBox();
  // four times wider, still centred where the fingers were
  assert.ok(Math.abs(zoomed.width / box.width - 4) < 0.3, `zoom ${zoomed.width / box.width}`);
  assert.ok(
    Math.abs(zoomed.x + zoomed.width / 2 - cx) < 8 &&
      Math.abs(zoomed.y + zoomed.height / 2 - cy) < 8,
  );
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false });
});

test('download gives the file as an attachment with its bytes', async () => {
  const page = await openPage(browser, share.url + '#/docs');
  await waitRows(page, ['notes.txt', 'rapport final.txt']);
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('link', { name: 'Télécharger rapport final.txt' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'rapport final.txt');
  assert.equal(fs.readFileSync(await download.path(), 'utf8'), 'x'.repeat(1536));
});

test('fits a phone screen and a desktop screen', async () => {
  fs.mkdirSync(shots, { recursive: true });
  const phone = await openPage(browser, share.url + '#/Photos', {
    viewport: { width: 360, height: 740 },
  });
  await waitRows(phone, ['Vacances', 'cassée.png']);
  const layout = await phone.evaluate(() => {
    const r = (s) => document.querySelector(s).getBoundingClientRect();
    return {
      scrollWidth: document.documentElement.scrollWidth,
      upload: r('#pick'),
      mkdir: r('#mkdir'),
      more: r('#list .row .more'),
    };
  });
  assert.ok(layout.scrollWidth <= 360, 'no sideways scrolling on a phone');
  // the main actions sit within thumb reach at the bottom, large enough to hit
  assert.ok(layout.upload.bottom <= 740 && layout.upload.top > 740 - 120);
  for (const b of [layout.upload, layout.mkdir, layout.more])
    assert.ok(b.height >= 44 && b.width >= 44);
  await phone.screenshot({ path: path.join(shots, 'phone.png') });

  const desk = await openPage(browser, share.url);
  await desk.locator('#list .row').first().waitFor();
  await desk.screenshot({ path: path.join(shots, 'desktop.png') });
  const dark = await openPage(browser, share.url + '#/Photos', {
    viewport: { width: 360, height: 740 },
  });
  await dark.emulateMedia({ colorScheme: 'dark' });
  await waitRows(dark, ['Vacances', 'cassée.png']);
  await dark.screenshot({ path: path.join(shots, 'phone-dark.png') });
  const bg = await dark.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.notEqual(bg, 'rgb(248, 250, 252)');
});

test('works from the keyboard', async () => {
  const page = await openPage(browser, share.url);
  await waitRows(page, ['Photos', 'Vide', 'docs', hostile, 'a.bin', 'Été.txt']);
  await page.locator('#list .row .main').first().focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'docsDossier');
  await page.keyboard.press('Enter');
  await waitRows(page, ['notes.txt', 'rapport final.txt']);
  // the row menu opens, moves with the arrows and closes with Escape back on its button
  await page.getByRole('button', { name: 'Actions pour notes.txt' }).focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Ouvrir');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Renommer');
  await page.keyboard.press('Escape');
  assert.equal(
    await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
    'Actions pour notes.txt',
  );
  // every control has a name
  const nameless = await page.evaluate(() =>
    [...document.querySelectorAll('button, a, input')]
      .filter(
        (e) =>
          e.offsetParent !== null &&
          !(e.getAttribute('aria-label') || e.textContent.trim() || e.labels?.length),
      )
      .map((e) => e.outerHTML),
  );
  assert.deepEqual(nameless, []);
});
