// End-to-end steps of the user's collection and the general settings: a DSF
// file joins the scanned library, an album is favorited and rated, a playlist
// is made, filled from the album's track menus and exported as M3U, and the
// cover files card reports and purges the server's image store.

import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { apiCaller, pageToken, until } from './support.mjs';

const DSF_TITLE = 'Ember Lattice';
const PLAYLIST = 'Road trip';

// One second of two-channel DSD64 with an ID3 title, from the repository's
// own generator.
function makeDsf(fixtures, dir) {
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'Ember Lattice.dsf');
  execFileSync(fixtures, ['dsf', '--out', file, '--plane-bytes', '352800', '--title', DSF_TITLE], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  return file;
}

const listOf = (answer) => (Array.isArray(answer) ? answer : (answer?.items ?? answer?.jobs ?? []));

async function openAlbum(page, title) {
  await page.getByRole('link', { name: 'Albums', exact: true }).first().click();
  await page
    .getByRole('link', { name: new RegExp(title) })
    .first()
    .click();
  await page.getByRole('heading', { name: title, level: 1 }).waitFor({ timeout: 15_000 });
}

export async function collectionSteps({ page, artifacts, api, work, step, expect, fixtures }) {
  const call = apiCaller(api, pageToken(page));
  const music = join(work, 'music');
  let album;

  await step('a DSF file joins the library with a quick scan', page, artifacts, async () => {
    expect(fixtures, 'no --fixtures program given: the DSF file cannot be made');
    makeDsf(fixtures, join(music, 'Cinder Loom'));
    const before = listOf(await call('GET', '/library/scan/jobs?limit=10')).length;
    await page.getByRole('link', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: 'Media library' }).click();
    const row = page.getByTestId('library-path').filter({ hasText: music });
    // A scan of the player steps may still run; the button waits for none.
    await until('the library idle', async () => (await call('GET', '/library/scan/jobs/active')) == null, 60_000);
    await row.getByRole('button', { name: 'Scan changes' }).click();
    await until(
      'the new scan finished',
      async () => {
        const jobs = listOf(await call('GET', '/library/scan/jobs?limit=10'));
        return jobs.length > before && jobs[0].state === 'finished';
      },
      60_000,
    );
    await page.getByRole('link', { name: 'Tracks', exact: true }).first().click();
    const track = page.getByTestId('track-row').filter({ hasText: DSF_TITLE });
    await track.waitFor({ timeout: 15_000 });
    await track.getByText('DSD64').first().waitFor();
  });

  await step('favorite and rate an album', page, artifacts, async () => {
    await openAlbum(page, 'Glass Harbor');
    const hero = page.locator('main, .content').first();
    await hero.getByRole('button', { name: 'Add to favorites' }).first().click();
    await hero.getByRole('group', { name: 'Rating' }).first().getByRole('button', { name: 'Rate 4' }).click();
    await hero.getByRole('button', { name: 'Remove from favorites' }).first().waitFor({ timeout: 10_000 });
    const albums = listOf(await call('GET', '/library/albums'));
    album = albums.find((a) => (a.title ?? a.name) === 'Glass Harbor');
    const note = await until('the stored rating', async () => {
      const a = await call('GET', `/library/annotations/album/${album.id}`);
      return a.rating === 4 ? a : undefined;
    });
    expect(note.favorited === true, `annotation ${JSON.stringify(note)}`);
  });

  await step('the favorites page lists the album', page, artifacts, async () => {
    await page.getByRole('link', { name: 'Favorites' }).first().click();
    await page.getByRole('heading', { name: 'Favorites', level: 1 }).waitFor({ timeout: 15_000 });
    await page.getByText('Glass Harbor').first().waitFor({ timeout: 15_000 });
  });

  await step('make a playlist', page, artifacts, async () => {
    await page.getByRole('link', { name: 'Playlists' }).first().click();
    await page.getByPlaceholder('New playlist name').fill(`  ${PLAYLIST} `);
    await page.getByRole('button', { name: 'Create playlist' }).click();
    await page.getByRole('link', { name: PLAYLIST, exact: true }).waitFor({ timeout: 15_000 });
    const value = await page.getByPlaceholder('New playlist name').inputValue();
    expect(value === '', `the name field keeps "${value}"`);
  });

  await step('add the album tracks to the playlist from their menus', page, artifacts, async () => {
    await openAlbum(page, 'Glass Harbor');
    for (const title of ['Lantern Tide', 'Salt Meridian']) {
      const row = page.getByTestId('track-row').filter({ hasText: title });
      await row.getByRole('button', { name: 'Actions' }).click();
      await page.getByRole('group', { name: 'Add to playlist' }).getByRole('menuitem', { name: PLAYLIST }).click();
    }
    const lists = listOf(await call('GET', '/playlists'));
    const made = lists.find((p) => p.name === PLAYLIST);
    await until('two items in the playlist', async () => listOf(await call('GET', `/playlists/${made.id}`)).length === 2);
    await page.getByRole('link', { name: 'Playlists' }).first().click();
    await page.getByRole('link', { name: PLAYLIST, exact: true }).click();
    await page.getByText('Salt Meridian').first().waitFor({ timeout: 15_000 });
  });

  await step('export the playlist as M3U', page, artifacts, async () => {
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 15_000 }),
      page.getByRole('button', { name: 'Export M3U' }).click(),
    ]);
    expect(download.suggestedFilename() === `${PLAYLIST}.m3u8`, `saved as ${download.suggestedFilename()}`);
    const text = readFileSync(await download.path(), 'utf8');
    const lines = text.split('\n');
    expect(lines[0] === '#EXTM3U', `first line ${lines[0]}`);
    const files = lines.filter((l) => l.startsWith('/'));
    const want = [
      join(music, 'Quartz Echo', 'Glass Harbor', '01 Lantern Tide.flac'),
      join(music, 'Quartz Echo', 'Glass Harbor', '02 Salt Meridian.flac'),
    ];
    expect(JSON.stringify(files) === JSON.stringify(want), `files ${JSON.stringify(files)}`);
    expect(text.includes('#EXTINF:2,Quartz Echo - Lantern Tide\n'), `entries:\n${text}`);
  });

  await step('the cover files card reports and purges the store', page, artifacts, async () => {
    await page.getByRole('link', { name: 'Settings' }).click();
    const card = page.getByTestId('cover-files');
    const store = await call('GET', '/library/images/cache');
    expect(store.files > 0, `the store holds ${store.files} files`);
    await card.getByText(`Server folder: ${store.dir}`).waitFor({ timeout: 15_000 });
    await card.getByText(new RegExp(`^Used on disk: ${store.files} files? · `)).waitFor();
    await card.getByRole('button', { name: 'Remove unused' }).click();
    const note = await card.getByRole('status').innerText({ timeout: 15_000 });
    const expected = store.removableFiles > 0 ? /^Removed: / : /^Every file is used by a cover in the library$/;
    expect(expected.test(note), `purge said "${note}" with ${store.removableFiles} removable`);
    const after = await call('GET', '/library/images/cache');
    expect(after.removableFiles === 0, `${after.removableFiles} removable files left`);
  });

  await step('the about tab names the server', page, artifacts, async () => {
    await page.getByRole('tab', { name: 'About' }).click();
    await page
      .getByTestId('about-server')
      .getByText(/corvantique-server \S+, API/)
      .waitFor({ timeout: 15_000 });
  });
}
