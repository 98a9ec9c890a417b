import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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

// Short clips made by ffmpeg: WebM (VP8 + Opus) and Ogg Opus, which Chromium always plays.
function makeClip(file, args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args, file]);
}

before(async () => {
  folder = makeTree({
    'Films/': null,
    'Films/pas une vidéo.mp4': Buffer.from('this is not a video'),
  });
  const sine = ['-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000'];
  makeClip(path.join(folder, 'Films', 'clip.webm'), [
    ...['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10', ...sine, '-t', '3'],
    ...['-c:v', 'libvpx', '-b:v', '100k', '-c:a', 'libopus', '-shortest'],
  ]);
  makeClip(path.join(folder, 'Films', 'son.ogg'), [...sine, '-t', '3', '-c:a', 'libopus']);
  share = await startShare(folder);
  browser = await launchBrowser();
});
after(() => cleanUp({ browser, share }, folder));

// Resolves once the preview's <video> or <audio> has a frame and has started playing.
const playing = (page, tag) =>
  page.waitForFunction(
    (t) => {
      const m = document.querySelector('dialog.viewer ' + t);
      return (
        m && !m.hidden && m.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA && m.currentTime > 0
      );
    },
    tag,
    { timeout: 30000 },
  );

test('a video and a sound play in the preview, which closes as for a picture', async () => {
  const page = await openPage(browser, share.url + '#/Films');
  await waitRows(page, ['clip.webm', 'pas une vidéo.mp4', 'son.ogg']);
  const viewer = page.locator('dialog.viewer');

  await openRow(page, 'clip.webm');
  await playing(page, 'video');
  const src = await viewer.locator('video').getAttribute('src');
  assert.match(src, /^\/api\/download\?path=Films%2Fclip\.webm&.*inline=true$/);
  assert.ok(await viewer.getByRole('link', { name: 'Télécharger clip.webm' }).isVisible());
  // Escape closes it, stops it and gives the focus back to the row
  const video = await viewer.locator('video').elementHandle();
  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });
  assert.ok(await video.evaluate((v) => v.paused && !v.src));
  const focused = await page.evaluate(() => document.activeElement.closest('.row')?.dataset.path);
  assert.equal(focused, 'Films/clip.webm');

  // the back button closes it too, and stays in the folder
  await openRow(page, 'son.ogg');
  await playing(page, 'audio');
  await page.goBack();
  await viewer.waitFor({ state: 'detached' });
  assert.deepEqual(await page.locator('#crumbs li').allTextContents(), ['Racine', 'Films']);
  assert.deepEqual(page.problems, []);
});

test('a video that the browser cannot play says so and keeps the download', async () => {
  const page = await openPage(browser, share.url + '#/Films');
  await openRow(page, 'pas une vidéo.mp4');
  const viewer = page.locator('dialog.viewer');
  await viewer.getByText("Impossible d'afficher l'aperçu.").waitFor();
  assert.equal(await viewer.locator('video').count(), 0);
  assert.ok(await viewer.getByRole('link', { name: 'Télécharger pas une vidéo.mp4' }).isVisible());
  await viewer.getByRole('button', { name: 'Fermer' }).click();
  await viewer.waitFor({ state: 'detached' });
  await row(page, 'son.ogg').waitFor();
});
