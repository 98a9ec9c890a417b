import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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
  png,
  cleanUp,
} from './share.mjs';

let folder, share, browser;

// The photos of the folder, as the share lists them, and their sizes in pixels.
const PHOTOS = { 'a.png': [200, 100], 'b.jpg': [120, 300], 'c.png': [90, 90] };

before(async () => {
  folder = makeTree({
    'Photos/a.png': png(200, 100, [200, 40, 40]),
    'Photos/c.png': png(90, 90, [40, 40, 200]),
    'Photos/notes.txt': 'pas une image',
    'Photos/Vacances/mer.png': png(30, 20, [0, 0, 255]),
    'Photos/Vacances/vide/': null,
    'iPhone/': null,
  });
  execFileSync('ffmpeg', [
    ...['-hide_banner', '-loglevel', 'error', '-y'],
    ...['-f', 'lavfi', '-i', 'testsrc=size=120x300', '-frames:v', '1'],
    path.join(folder, 'Photos', 'b.jpg'),
  ]);
  const source = path.join(folder, 'source.png');
  fs.writeFileSync(source, png(320, 240, [30, 160, 60]));
  execFileSync('heif-enc', [
    '-q',
    '50',
    '-o',
    path.join(folder, 'iPhone', 'IMG_0001.HEIC'),
    source,
  ]);
  fs.rmSync(source);
  share = await startShare(folder);
  browser = await launchBrowser();
});
after(() => cleanUp({ browser, share }, folder));

// Every request that the page makes for files, as "route path".
function recordFileRequests(page) {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (/^\/api\/(thumbnail|download|archive)$/.test(u.pathname))
      seen.push(u.pathname + ' ' + u.searchParams.get('path'));
  });
  return seen;
}
// The pixels of each row's small picture once all are loaded: { name: [width, height] }.
const smallPictures = (page, names) =>
  page
    .waitForFunction(
      (want) => {
        const got = {};
        for (const r of document.querySelectorAll('#list .row')) {
          const img = r.querySelector('.pic img');
          if (!img) continue;
          if (!img.complete || !img.naturalWidth) return false;
          got[r.querySelector('.name').textContent] = [img.naturalWidth, img.naturalHeight];
        }
        return Object.keys(got).length === want && got;
      },
      names,
      { timeout: 30000 },
    )
    .then((h) => h.jsonValue());

test('the rows of a folder of photos show small pictures made by the share', async () => {
  const page = await openPage(browser, 'about:blank');
  const seen = recordFileRequests(page);
  await page.goto(share.url + '#/Photos');
  await waitRows(page, ['Vacances', 'a.png', 'b.jpg', 'c.png', 'notes.txt']);
  // 38 pixels painted at a pixel ratio of 1: the share's 64-pixel size, never the original
  assert.deepEqual(await smallPictures(page, 3), {
    'a.png': [64, 32],
    'b.jpg': [26, 64],
    'c.png': [64, 64],
  });
  assert.deepEqual(
    seen.sort(),
    Object.keys(PHOTOS).map((n) => '/api/thumbnail Photos/' + n),
  );
  const src = await row(page, 'b.jpg').locator('.pic img').getAttribute('src');
  assert.match(src, /^\/api\/thumbnail\?path=Photos%2Fb\.jpg&size=38&v=/);
  assert.deepEqual(page.problems, []);
});

test('a HEIC photo has a small picture and a preview; its download is the original', async () => {
  const page = await openPage(browser, share.url + '#/iPhone');
  await waitRows(page, ['IMG_0001.HEIC']);
  assert.deepEqual(await smallPictures(page, 1), { 'IMG_0001.HEIC': [64, 48] });

  await openRow(page, 'IMG_0001.HEIC');
  const viewer = page.locator('dialog.viewer');
  const shown = viewer.locator('img');
  await page.waitForFunction(() => {
    const img = document.querySelector('dialog.viewer img');
    return img && !img.hidden && img.complete && img.naturalWidth > 0;
  });
  // the screen of 1280 by 800 pixels asks for 1280, which is more than the photo has
  assert.match(
    await shown.getAttribute('src'),
    /^\/api\/thumbnail\?path=iPhone%2FIMG_0001\.HEIC&size=1280&/,
  );
  assert.deepEqual(await shown.evaluate((i) => [i.naturalWidth, i.naturalHeight]), [320, 240]);
  const link = viewer.getByRole('link', { name: 'Télécharger IMG_0001.HEIC' });
  assert.match(await link.getAttribute('href'), /^\/api\/download\?path=iPhone%2FIMG_0001\.HEIC&/);
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  const saved = path.join(folder, 'saved.heic');
  await download.saveAs(saved);
  assert.deepEqual(
    fs.readFileSync(saved),
    fs.readFileSync(path.join(folder, 'iPhone', 'IMG_0001.HEIC')),
  );
  fs.rmSync(saved);
  assert.deepEqual(page.problems, []);
});

test('"Télécharger le dossier" saves the folder as a ZIP named after it', async () => {
  const page = await openPage(browser, share.url + '#/Photos');
  await waitRows(page, ['Vacances', 'a.png', 'b.jpg', 'c.png', 'notes.txt']);
  // a file's menu has no such entry
  await row(page, 'notes.txt').locator('.more').click();
  assert.deepEqual(await page.locator('#menu button').allTextContents(), [
    'Ouvrir',
    'Télécharger',
    'Renommer',
    'Supprimer',
  ]);
  await page.keyboard.press('Escape');

  await row(page, 'Vacances').locator('.more').click();
  assert.deepEqual(await page.locator('#menu button').allTextContents(), [
    'Télécharger le dossier',
    'Renommer',
    'Supprimer',
  ]);
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('menuitem', { name: 'Télécharger le dossier' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'Vacances.zip');
  const zip = path.join(folder, 'Vacances.zip');
  await download.saveAs(zip);
  try {
    const names = execFileSync('unzip', ['-Z1', zip], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
    assert.deepEqual(names.sort(), ['Vacances/', 'Vacances/mer.png', 'Vacances/vide/']);
    assert.deepEqual(
      execFileSync('unzip', ['-p', zip, 'Vacances/mer.png']),
      png(30, 20, [0, 0, 255]),
    );
  } finally {
    fs.rmSync(zip);
  }
  assert.deepEqual(page.problems, []);
});

test('a share without small pictures costs one request, then rows show the originals', async () => {
  const page = await openPage(browser, 'about:blank');
  await page.route('**/api/thumbnail?**', (r) => r.fulfill({ status: 404, body: 'Not Found' }));
  const seen = recordFileRequests(page);
  await page.goto(share.url + '#/Photos');
  await waitRows(page, ['Vacances', 'a.png', 'b.jpg', 'c.png', 'notes.txt']);
  assert.deepEqual(await smallPictures(page, 3), PHOTOS);
  assert.equal(seen.filter((s) => s.startsWith('/api/thumbnail')).length, 1);
  assert.deepEqual(
    seen.filter((s) => s.startsWith('/api/download')).sort(),
    Object.keys(PHOTOS).map((n) => '/api/download Photos/' + n),
  );
  // the preview of a HEIC has nothing the browser can show, and says so
  await page.evaluate(() => (location.hash = '#/iPhone'));
  await waitRows(page, ['IMG_0001.HEIC']);
  await openRow(page, 'IMG_0001.HEIC');
  await page.locator('dialog.viewer .vfail').waitFor({ timeout: 30000 });
  assert.equal(seen.filter((s) => s.startsWith('/api/thumbnail')).length, 1);
  assert.deepEqual(page.problems, []);
});
