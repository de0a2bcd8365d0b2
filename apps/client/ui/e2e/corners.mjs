// End-to-end steps of the corners a listener meets last: the history card's
// words and units, the language card, the DSD ways in Russian, where an
// exported playlist went, the now-playing transport, icons instead of text
// glyphs, the favorites lists, the playlist rows, the scan jobs in words.
// Each changed screen is kept as a screenshot at four sizes in English and
// Russian.

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { apiCaller, PAGE_ORIGIN, pageToken, until } from './support.mjs';

// The four sizes every changed screen is looked at.
export const SHOT_SIZES = [
  { width: 480, height: 560 },
  { width: 1180, height: 760 },
  { width: 1920, height: 1080 },
  { width: 2560, height: 1440 },
];
const LANGUAGES = ['en', 'ru'];

// A long Russian title and a listening time whose units could fall onto a
// line of their own.
const STATS = {
  totalPlays: 1234,
  firstPlayedAt: '2025-03-04T05:06:07Z',
  uniqueTracks: 321,
  libraryTracks: 20000,
  listeningMs: 271_260_000,
  listeningMsWindow: 97_380_000,
  playsWindow: 88,
  playsPreviousWindow: 40,
  newTracksWindow: 12,
  topTrack: { trackId: 'none', title: 'Разводные мосты над Невой', artist: 'Северное сияние', plays: 57 },
};

const listOf = (answer) => (Array.isArray(answer) ? answer : (answer?.items ?? []));

// The stored language, as the language card stores it, on the settings page.
const chooseLanguage = async (page, code) => {
  await page.evaluate((c) => localStorage.setItem('corvantique.language', c), code);
  await page.goto(`${PAGE_ORIGIN}/settings`);
  await until(`lang=${code}`, async () => (await page.evaluate(() => document.documentElement.lang)) === code || undefined);
  await page.getByRole('tab').first().waitFor({ timeout: 15_000 });
};

// Words cut across two lines, and a number whose unit starts the next line,
// inside the elements `selector` picks: as texts.
const brokenWords = (page, selector) =>
  page.evaluate((sel) => {
    const faults = [];
    const lines = (range) => {
      const tops = [];
      for (const r of range.getClientRects()) {
        if (r.width > 0 && !tops.some((top) => Math.abs(top - r.top) < 2)) tops.push(r.top);
      }
      return tops.length;
    };
    for (const holder of document.querySelectorAll(sel)) {
      const walk = document.createTreeWalker(holder, NodeFilter.SHOW_TEXT);
      for (let node = walk.nextNode(); node; node = walk.nextNode()) {
        const text = node.textContent;
        for (const m of text.matchAll(/\p{L}{2,}|\d+[\s\u00a0]+\p{L}+/gu)) {
          const range = document.createRange();
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          if (lines(range) > 1) faults.push(`"${m[0]}"`);
        }
      }
    }
    return faults;
  }, selector);

// Buttons and labels that show a text glyph (a star, an angle, a block) as
// their picture instead of an icon.
const glyphs = (page) =>
  page.evaluate(() => {
    const faults = [];
    const symbol = /^[\s\u2039\u203a\u2190-\u2bff\u00d7\u2715]+$/u;
    for (const el of document.querySelectorAll('main.content button, main.content button *, [role=dialog] button')) {
      for (const node of el.childNodes) {
        if (node.nodeType === Node.TEXT_NODE && node.textContent.trim() && symbol.test(node.textContent)) {
          faults.push(
            `${el.tagName.toLowerCase()} "${node.textContent.trim()}" (${el.closest('button')?.getAttribute('aria-label') ?? ''})`,
          );
        }
      }
    }
    return faults;
  });

export async function cornerSteps({ page, artifacts, api, step, expect }) {
  const call = apiCaller(api, pageToken(page));
  const shots = join(artifacts, 'corners');
  mkdirSync(shots, { recursive: true });
  const screens = [];
  let playlist;
  let album;

  await step('corners: a favorite album and a playlist to show', page, artifacts, async () => {
    album = listOf(await call('GET', '/library/albums')).find((a) => a.title === 'Glass Harbor');
    expect(album, 'no album Glass Harbor');
    await call('PUT', `/library/favorites/album/${album.id}`, {});
    playlist = listOf(await call('GET', '/playlists')).find((p) => p.name === 'Road trip');
    if (!playlist) {
      playlist = await call('POST', '/playlists', { name: 'Road trip' });
      const tracks = listOf(await call('GET', `/library/albums/${album.id}/tracks`));
      await call('POST', `/playlists/${playlist.id}/items`, { trackIds: tracks.map((t) => t.id) });
    }
    await page
      .context()
      .route(`${api}/api/v1/me/stats`, (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(STATS) }),
      );
  });

  await step('corners: the language card offers each language by its own name', page, artifacts, async () => {
    await page.goto(`${PAGE_ORIGIN}/settings`);
    await page.getByRole('heading', { name: 'Language' }).waitFor({ timeout: 15_000 });
    const card = page.locator('main section.card').filter({ has: page.getByRole('heading', { name: 'Language' }) });
    const shown = await card.getByRole('button').evaluateAll((buttons) => buttons.map((b) => `${b.lang}:${b.textContent.trim()}`));
    const want = ['en:English', 'ru:Русский', 'zh-Hans:简体中文', 'hi:हिन्दी'];
    expect(JSON.stringify(shown) === JSON.stringify(want), `the language buttons read ${JSON.stringify(shown)}`);
    // The visualizer's style chips in view, below the language card.
    screens.push(['settings', '/settings', async () => page.locator('main .setting-row').last().scrollIntoViewIfNeeded()]);
  });

  for (const code of LANGUAGES) {
    await step(`corners: ${code} history card keeps words whole and units with their numbers`, page, artifacts, async () => {
      await chooseLanguage(page, code);
      await page.goto(`${PAGE_ORIGIN}/history`);
      await page.locator('.stat').first().waitFor({ timeout: 15_000 });
      for (const size of SHOT_SIZES) {
        await page.setViewportSize(size);
        const faults = await brokenWords(page, 'main.content .stat');
        expect(faults.length === 0, `at ${size.width}x${size.height} broken across lines: ${faults.slice(0, 5).join(', ')}`);
      }
      await page.setViewportSize({ width: 1280, height: 800 });
    });
  }
  screens.push(['history', '/history', async () => {}]);

  await step('corners: the About tab names the DSD ways in Russian', page, artifacts, async () => {
    await chooseLanguage(page, 'ru');
    await page.getByRole('tab').last().click();
    const system = await call('GET', '/system/info');
    const trail = page.getByTestId('about-trail');
    if ((system?.dsdModes ?? []).length > 0) {
      const text = await trail.innerText({ timeout: 15_000 });
      expect(!/Native/.test(text), `the About tab reads ${text}`);
    }
    const stack = await page.getByTestId('about-stack').innerText();
    expect(!/Native/.test(stack), `the About tab reads ${stack}`);
  });
  screens.push([
    'about',
    '/settings',
    async () => {
      await page.getByRole('tab').last().click();
      await page.getByTestId('about-trail').scrollIntoViewIfNeeded();
    },
  ]);

  await step('corners: a scan job says what it did, and offers errors only when it has some', page, artifacts, async () => {
    await chooseLanguage(page, 'en');
    await page.getByRole('tab', { name: 'Media library' }).click();
    await until('the library idle', async () => (await call('GET', '/library/scan/jobs/active')) == null, 60_000);
    const jobs = listOf(await call('GET', '/library/scan/jobs?limit=10'));
    const row = page.getByTestId('scan-job').first();
    await row.waitFor({ timeout: 15_000 });
    const text = await row.innerText();
    expect(!/Queued/.test(text), `the newest job reads ${text}`);
    const offered = await row.getByRole('button', { name: 'Show errors' }).count();
    expect(offered === ((jobs[0].errors ?? 0) > 0 ? 1 : 0), `"Show errors" offered ${offered} times for ${jobs[0].errors} errors`);
  });
  screens.push([
    'library-tab',
    '/settings',
    async () => {
      await page.getByRole('tab').nth(4).click();
      await page.getByTestId('scan-job').first().scrollIntoViewIfNeeded();
    },
  ]);

  await step('corners: text glyphs are icons on the home, album and settings pages', page, artifacts, async () => {
    const found = [];
    await page.goto(`${PAGE_ORIGIN}/`);
    await page.getByRole('button', { name: 'Scroll right' }).first().waitFor({ timeout: 15_000 });
    found.push(...(await glyphs(page)));
    await page.goto(`${PAGE_ORIGIN}/library/albums/${album.id}`);
    await page.getByRole('group', { name: 'Rating' }).first().waitFor({ timeout: 15_000 });
    found.push(...(await glyphs(page)));
    await page.goto(`${PAGE_ORIGIN}/settings`);
    const visualizer = page.getByRole('switch', { name: /Visualizer/ });
    if (!(await visualizer.isChecked())) await visualizer.check();
    await page.getByRole('button', { name: /Classic/ }).waitFor();
    found.push(...(await glyphs(page)));
    expect(found.length === 0, `text glyphs for icons: ${found.slice(0, 6).join('; ')}`);
  });
  screens.push(['home', '/', async () => {}], ['album', `/library/albums/${album.id}`, async () => {}]);

  await step('corners: the favorites lists read as the other lists', page, artifacts, async () => {
    await page.goto(`${PAGE_ORIGIN}/favorites`);
    await page.getByText('Glass Harbor').first().waitFor({ timeout: 15_000 });
    const links = await page.evaluate(() =>
      [...document.querySelectorAll('main.content a')]
        .filter((a) => !a.closest('p'))
        .map((a) => ({ text: a.textContent.trim(), line: getComputedStyle(a).textDecorationLine }))
        .filter((a) => a.line.includes('underline')),
    );
    expect(links.length === 0, `underlined list links: ${JSON.stringify(links.slice(0, 4))}`);
  });
  screens.push(['favorites', '/favorites', async () => {}]);

  await step('corners: a playlist row deletes with an icon button', page, artifacts, async () => {
    await page.goto(`${PAGE_ORIGIN}/playlists`);
    const row = page.getByTestId('playlist-row').filter({ hasText: 'Road trip' });
    const remove = row.getByRole('button', { name: 'Delete' });
    await remove.waitFor({ timeout: 15_000 });
    const look = await remove.evaluate((b) => ({ icon: b.classList.contains('icon-button'), text: b.textContent.trim() }));
    expect(look.icon && look.text === '', `the row's Delete is ${JSON.stringify(look)}`);
  });
  screens.push(['playlists', '/playlists', async () => {}], ['playlist', `/playlists/${playlist.id}`, async () => {}]);

  await step('corners: an exported playlist says where it went', page, artifacts, async () => {
    await page.goto(`${PAGE_ORIGIN}/playlists/${playlist.id}`);
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 15_000 }),
      page.getByRole('button', { name: 'Export M3U' }).click(),
    ]);
    expect(download.suggestedFilename() === 'Road trip.m3u8', `saved as ${download.suggestedFilename()}`);
    await page.getByTestId('notice').filter({ hasText: 'Road trip.m3u8 is in this browser’s downloads' }).waitFor({ timeout: 10_000 });
  });

  await step('corners: now-playing has its own transport in a browser', page, artifacts, async () => {
    const tracks = listOf(await call('GET', `/library/albums/${album.id}/tracks`));
    await call('POST', '/zones/local/queue/items', { trackId: tracks[0].id, position: 'now', replace: true, source: 'album' });
    await page.goto(`${PAGE_ORIGIN}/`);
    const bar = page.getByRole('region', { name: 'Player' });
    await bar.getByText('Lantern Tide').waitFor({ timeout: 15_000 });
    await bar.getByRole('button', { name: 'Cover and spectrum enlarged' }).click();
    const screen = page.getByRole('dialog', { name: 'Now playing' });
    await screen.waitFor();
    for (const name of ['Previous', 'Next']) await screen.getByRole('button', { name }).waitFor();
    // Whichever the zone is doing, the toggle turns it and the screen stays.
    const toggle = screen.getByRole('button', { name: /^(Play|Pause)$/ });
    for (let i = 0; i < 2; i++) {
      const was = await toggle.getAttribute('aria-label');
      await toggle.click();
      await screen.getByRole('button', { name: was === 'Play' ? 'Pause' : 'Play', exact: true }).waitFor({ timeout: 15_000 });
      expect(await screen.isVisible(), `a press on ${was} closed the screen`);
    }
    await page.keyboard.press('Escape');
  });
  const openNowPlaying = async () => {
    await page
      .getByRole('region', { name: /Player|Плеер/ })
      .locator('.player-cover')
      .click();
    await page.getByRole('dialog').waitFor();
  };
  screens.push(['now-playing', '/', openNowPlaying]);

  for (const code of LANGUAGES) {
    await step(`corners: ${code} screenshots of the changed screens`, page, artifacts, async () => {
      await chooseLanguage(page, code);
      for (const size of SHOT_SIZES) {
        await page.setViewportSize(size);
        for (const [name, path, then] of screens) {
          await page.goto(`${PAGE_ORIGIN}${path}`);
          await page.locator('main.content').waitFor();
          await page.waitForFunction(() => !/Loading…|Загрузка…/.test(document.querySelector('main.content')?.innerText ?? ''));
          await then();
          await page.screenshot({ path: join(shots, `${code}-${size.width}x${size.height}-${name}.png`) });
          if (name === 'now-playing') await page.keyboard.press('Escape');
        }
      }
      await page.setViewportSize({ width: 1280, height: 800 });
    });
  }

  await step('corners: back to English', page, artifacts, async () => {
    await page.context().unroute(`${api}/api/v1/me/stats`);
    await chooseLanguage(page, 'en');
  });
}
