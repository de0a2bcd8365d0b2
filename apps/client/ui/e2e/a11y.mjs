// End-to-end accessibility pass: an independent engine (axe-core) checks
// every page at a narrow and a middle window size and must find nothing.

import { createRequire } from 'node:module';
import { apiCaller, pageToken } from './support.mjs';

const require = createRequire(import.meta.url);
const ENGINE = require.resolve('axe-core/axe.min.js');
const SIZES = [
  [480, 560],
  [1180, 760],
];

export async function accessibilitySteps({ page, api, origin, step, expect, artifacts }) {
  const call = apiCaller(api, pageToken(page));
  const list = (answer) => (Array.isArray(answer) ? answer : (answer?.items ?? []));
  const pages = [];

  await step('accessibility: the pages to check', page, artifacts, async () => {
    const albums = list(await call('GET', '/library/albums'));
    const album = albums.find((a) => a.title === 'Glass Harbor') ?? albums[0];
    const artist = list(await call('GET', '/library/artists')).find((a) => a.name === 'Quartz Echo');
    const track = list(await call('GET', `/library/albums/${album.id}/tracks`))[0];
    const folder = list(await call('GET', '/library/folders'))[0];
    const playlist = list(await call('GET', '/playlists'))[0];
    pages.push(
      ['home', '/'],
      ['albums', '/library/albums'],
      ['album', `/library/albums/${album.id}`],
      ['artists', '/library/artists'],
      ['artist', `/library/artists/${artist.id}`],
      ['tracks', '/library/tracks'],
      ['track', `/library/tracks/${track.id}`],
      ['folders', '/library/folders'],
      ...(folder ? [['folder', `/library/folders/${folder.id}`]] : []),
      ['radio', '/library/radio'],
      ['favorites', '/favorites'],
      ['history', '/history'],
      ['playlists', '/playlists'],
      ...(playlist ? [['playlist', `/playlists/${playlist.id}`]] : []),
      ['search', '/search?q=lamp'],
      ['mixer', '/mixer'],
      ['eq', '/mixer/eq'],
      ['meters', '/mixer/meters'],
      ['presets', '/mixer/presets'],
      ['settings', '/settings'],
    );
  });

  for (const [width, height] of SIZES) {
    await step(`accessibility: no violation on any page at ${width}×${height}`, page, artifacts, async () => {
      await page.setViewportSize({ width, height });
      const found = [];
      for (const [name, path] of pages) {
        await page.goto(`${origin}${path}`);
        await page.locator(`main[data-path="${path}"]`).waitFor({ timeout: 15_000 });
        // The page's own reads settle first: no loading line left.
        await page.waitForFunction(() => !document.querySelector('main')?.textContent?.includes('Loading…'), null, { timeout: 15_000 });
        await page.addScriptTag({ path: ENGINE });
        const violations = await page.evaluate(async () => {
          const result = await window.axe.run(document);
          return result.violations.map(
            (v) => `${v.id} (${v.nodes.length}): ${v.nodes[0]?.target?.join(' ')} ${v.nodes[0]?.failureSummary ?? ''}`,
          );
        });
        for (const v of violations) found.push(`${name}: ${v.replace(/\s+/g, ' ').slice(0, 300)}`);
      }
      expect(found.length === 0, `\n  ${found.join('\n  ')}`);
    });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
}
