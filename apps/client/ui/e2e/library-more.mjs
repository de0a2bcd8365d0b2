// Library steps of the end-to-end run: "Play album" on an album page plays
// in the page's audio element, and the artwork gallery's drag reorders the
// album's pictures on the server. Runs after the scan and the cover upload
// of run.mjs, on the album Glass Harbor.

import { join } from 'node:path';
import { apiCaller, pageToken, until } from './support.mjs';

const ALBUM = 'Glass Harbor';

export async function libraryMoreSteps({ step, expect, page, artifacts, api }) {
  // The server's own view, read with the page's session.
  const call = apiCaller(api, pageToken(page));
  const read = (path) => call('GET', path);
  const element = () =>
    page.evaluate(() => {
      const el = document.querySelector('audio[data-player="audio"]');
      return el && { src: el.src, paused: el.paused, time: el.currentTime };
    });
  let album;

  await step('play album on the album page plays in the browser', page, artifacts, async () => {
    const albums = await read('/library/albums');
    album = albums.items.find((a) => a.title === ALBUM);
    expect(album, `no album ${ALBUM}`);
    const tracks = await read(`/library/albums/${album.id}/tracks`);
    const first = (tracks.items ?? tracks)[0];
    await page.getByRole('link', { name: 'Albums', exact: true }).first().click();
    await page
      .getByRole('link', { name: new RegExp(ALBUM) })
      .first()
      .click();
    await page.getByRole('heading', { name: ALBUM, level: 1 }).waitFor({ timeout: 15_000 });
    await page.getByRole('button', { name: 'Play album' }).click();
    const started = await until('the audio element playing the first track', async () => {
      const a = await element();
      return a && !a.paused && a.time > 0 && a.src.includes(`/tracks/${first.id}/stream`) ? a : undefined;
    });
    const queue = await read('/zones/local/queue');
    expect(
      queue.items.length === 2 && queue.items[0].trackId === first.id,
      `queue after Play album: ${JSON.stringify(queue.items.map((i) => i.trackId))}`,
    );
    // Waits on the clock itself: a loaded machine can hold playback back for a while.
    await until(`currentTime past ${started.time}`, async () => {
      const a = await element();
      return a && a.time > started.time ? a : undefined;
    });
    // Paused, so that the end of these short tracks sends no late `next`
    // into the queue the following steps build.
    if ((await read('/zones/local/queue')).state.status === 'playing') {
      await page.getByRole('region', { name: 'Player' }).getByRole('button', { name: 'Pause' }).click();
    }
    await until('the zone paused', async () => (await read('/zones/local/queue')).state.status !== 'playing');
  });

  await step('drag a gallery tile to reorder the album pictures', page, artifacts, async () => {
    const before = await read(`/library/albums/${album.id}/images`);
    expect(before.length >= 2, `the album has ${before.length} pictures`);
    const gallery = page.locator('section.artwork');
    await gallery.getByRole('heading', { name: 'Artwork' }).scrollIntoViewIfNeeded();
    const tiles = gallery.getByTestId('artwork-tile');
    await tiles.nth(before.length - 1).dragTo(tiles.first());
    const want = [before[before.length - 1].id, ...before.slice(0, -1).map((i) => i.id)];
    await until('the new order on the server', async () => {
      const now = await read(`/library/albums/${album.id}/images`);
      return now.map((i) => i.id).join() === want.join();
    });
    const shown = await tiles.evaluateAll((els) => els.map((el) => el.dataset.imageId));
    expect(shown.join() === want.join(), `tiles show ${shown}`);
  });

  await step('the lightbox opens the full picture and closes with Escape', page, artifacts, async () => {
    const gallery = page.locator('section.artwork');
    await gallery.getByRole('button', { name: 'Open picture' }).first().click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText(/^1 \/ \d+$/).waitFor();
    await page.keyboard.press('ArrowRight');
    await dialog.getByText(/^2 \/ \d+$/).waitFor();
    await page.screenshot({ path: join(artifacts, 'lightbox-open.png') });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });
}
