// End-to-end geometry of two corners: the home page's strips keep each
// card's cover, title and lines together, and the player bar's cover stays
// square beside the longest title.

import { apiCaller, pageToken } from './support.mjs';

const SIZES = [
  [480, 560],
  [1180, 760],
  [1920, 1080],
  [2560, 1440],
];
const LONG = 'A title long enough to fill any player bar from one side to the other, and then some more words after that';

export async function geometrySteps({ context, page, api, origin, step, expect, artifacts }) {
  const call = apiCaller(api, pageToken(page));

  await step('geometry: the home strips keep each card’s text under its cover', page, artifacts, async () => {
    // One album with a title over three lines, as a long one wraps: the
    // strip's other cards must not spread their text to its height.
    const wrapped = async (route) => {
      const answer = await (await route.fetch()).json();
      if (answer.items?.[0]) answer.items[0] = { ...answer.items[0], title: LONG };
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
    };
    await context.route(`${api}/api/v1/library/albums?**`, wrapped);
    const found = [];
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.goto(`${origin}/`);
      await page.locator('.carousel .card-item').first().waitFor({ timeout: 15_000 });
      const gaps = await page.evaluate(() =>
        [...document.querySelectorAll('.carousel .card-item')].map((card) => {
          const parts = [...card.children].map((el) => el.getBoundingClientRect());
          return { name: card.textContent, gaps: parts.slice(1).map((box, i) => Math.round(box.top - parts[i].bottom)) };
        }),
      );
      for (const card of gaps) {
        if (card.gaps.some((gap) => gap > 12)) found.push(`${width}×${height} "${card.name}": gaps ${card.gaps.join(', ')} px`);
      }
    }
    await context.unroute(`${api}/api/v1/library/albums?**`, wrapped);
    expect(found.length === 0, `\n  ${found.join('\n  ')}`);
  });

  await step('geometry: an album page at 480×560 shows its first track whole', page, artifacts, async () => {
    const albums = (await call('GET', '/library/albums')).items;
    const album = albums.find((a) => a.title === 'Glass Harbor') ?? albums[0];
    await page.setViewportSize({ width: 480, height: 560 });
    try {
      for (const queued of [false, true]) {
        // With and without the player bar below the page.
        if (queued) {
          const answer = await call('GET', `/library/albums/${album.id}/tracks`);
          const tracks = Array.isArray(answer) ? answer : answer.items;
          await call('POST', '/zones/local/queue/items', { trackId: tracks[0].id, position: 'end', replace: true, source: 'album' });
        }
        await page.goto(`${origin}/library/albums/${album.id}`);
        if (queued) await page.getByRole('region', { name: 'Player' }).waitFor({ timeout: 15_000 });
        const row = page.getByTestId('track-row').first();
        await row.waitFor({ timeout: 15_000 });
        const seen = await row.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const main = document.querySelector('main').getBoundingClientRect();
          return { top: box.top, bottom: box.bottom, from: main.top, to: main.bottom };
        });
        expect(
          seen.top >= seen.from && seen.bottom <= seen.to,
          `the first track at ${seen.top}..${seen.bottom}, the page shows ${seen.from}..${seen.to}`,
        );
      }
    } finally {
      await call('DELETE', '/zones/local/queue');
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  await step('geometry: the player bar’s cover stays square beside a long title', page, artifacts, async () => {
    const albums = (await call('GET', '/library/albums')).items;
    const album = albums.find((a) => a.title === 'Glass Harbor') ?? albums[0];
    const answer = await call('GET', `/library/albums/${album.id}/tracks`);
    const tracks = Array.isArray(answer) ? answer : answer.items;
    await call('POST', '/zones/local/queue/items', { trackId: tracks[0].id, position: 'end', replace: true, source: 'album' });
    await call('POST', '/zones/local/playback', { command: 'pause' }).catch(() => undefined);
    await call('POST', '/zones/local/playback', { command: 'play', itemId: (await call('GET', '/zones/local/queue')).items[0].id });
    await call('POST', '/zones/local/playback', { command: 'pause' });
    // The queue as the server reads it, with the longest of titles.
    const longer = async (route) => {
      if (route.request().method() !== 'GET') return route.fallback();
      const view = await (await route.fetch()).json();
      view.items = view.items.map((item) => ({ ...item, title: LONG }));
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(view) });
    };
    await context.route(`${api}/api/v1/zones/local/queue`, longer);
    const found = [];
    try {
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await page.goto(`${origin}/library/albums`);
        const cover = page.getByRole('region', { name: 'Player' }).locator('.player-cover');
        await page.getByRole('region', { name: 'Player' }).getByText(LONG).waitFor({ timeout: 15_000 });
        const box = await cover.boundingBox();
        if (!box || box.width < 44 || Math.abs(box.width - box.height) > 1)
          found.push(`${width}×${height}: ${box ? `${box.width}×${box.height}` : 'no cover'}`);
      }
    } finally {
      await context.unroute(`${api}/api/v1/zones/local/queue`, longer);
      await call('DELETE', '/zones/local/queue');
      await page.setViewportSize({ width: 1280, height: 800 });
    }
    expect(found.length === 0, `the cover is squeezed: ${found.join('; ')}`);
  });
}
