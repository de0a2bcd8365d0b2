// End-to-end steps of the UI languages: each language is chosen on the
// general settings tab, the library and the player bar with its queue are
// photographed in it, and no English text of the dictionary (for keys whose
// translation differs) is left on those screens, outside codes, format names
// and the library's own titles.

import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { IntlMessageFormat } from 'intl-messageformat';
import { build } from 'vite';
import { apiCaller, PAGE_ORIGIN, pageToken, until } from './support.mjs';

const UI = join(dirname(fileURLToPath(import.meta.url)), '..');
const LOCALES = [
  { code: 'ru', button: 'Русский', table: 'ru' },
  { code: 'zh-Hans', button: '简体中文', table: 'zhHans' },
  { code: 'hi', button: 'हिन्दी', table: 'hi' },
];

// The dictionaries as the app bundles them, compiled from the sources.
async function loadDictionaries() {
  const entry = '\0dictionaries';
  const source = [
    `export { en } from ${JSON.stringify(join(UI, 'src/i18n/en.ts'))};`,
    ...LOCALES.map((l) => `export { ${l.table} } from ${JSON.stringify(join(UI, `src/i18n/${l.code}.ts`))};`),
    `export { foreignWords } from ${JSON.stringify(join(UI, 'src/i18n/kept.ts'))};`,
  ].join('\n');
  const out = await build({
    configFile: false,
    logLevel: 'silent',
    root: UI,
    plugins: [{ name: 'dictionaries', resolveId: (id) => (id === entry ? id : null), load: (id) => (id === entry ? source : null) }],
    build: { write: false, minify: false, rollupOptions: { input: entry, output: { format: 'es' }, preserveEntrySignatures: 'strict' } },
  });
  const chunk = (Array.isArray(out) ? out[0] : out).output.find((o) => o.type === 'chunk');
  return import(`data:text/javascript;base64,${Buffer.from(chunk.code).toString('base64')}`);
}

// The literal parts of a message: its text outside placeholders, including
// the texts of its plural and select forms.
function fragments(text) {
  const out = [];
  const walk = (elements) => {
    for (const element of elements ?? []) {
      if (element.type === 0) out.push(element.value);
      if (element.options) for (const option of Object.values(element.options)) walk(option.value);
      if (element.children) walk(element.children);
    }
  };
  walk(new IntlMessageFormat(text, 'en').getAst());
  return out;
}

// English fragments that would give an untranslated text away: trimmed, with
// at least one English word of two letters or more that a translation does
// not keep.
function giveaways(en, dict, foreignWords) {
  const found = new Set();
  for (const [key, text] of Object.entries(en)) {
    if (dict[key] === text) continue;
    for (const piece of fragments(text)) {
      const trimmed = piece.replace(/^[\s\p{P}\p{S}]+|[\s\p{P}\p{S}]+$/gu, '');
      if (foreignWords(trimmed).some((w) => w.length > 1)) found.add(trimmed);
    }
  }
  return [...found];
}

// The user signed in by run.mjs; shown as "signed in as".
const OWNER_NAME = 'owner';

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

export async function languageSteps({ page, artifacts, api, step, expect }) {
  const call = apiCaller(api, pageToken(page));
  const dictionaries = await loadDictionaries();
  const { en, foreignWords } = dictionaries;
  const library = [];

  const visibleText = () => page.evaluate(() => document.body.innerText);
  const leftovers = async (code) => {
    let text = await visibleText();
    // Titles and names come from the generated files and the user, not the
    // dictionary.
    for (const name of library) text = text.split(name).join(' ');
    text = text.replace(/\bhttps?:\/\/\S+/g, ' ');
    const table = dictionaries[LOCALES.find((l) => l.code === code).table];
    const english = giveaways(en, table, foreignWords).filter((piece) =>
      new RegExp(`(^|[^A-Za-z])${escape(piece)}($|[^A-Za-z])`).test(text),
    );
    // Any other Latin word is a value shown untranslated; format codes may
    // stand in lower case (opus).
    const capital = (w) => w[0].toUpperCase() + w.slice(1);
    const stray = foreignWords(text).filter((w) => foreignWords(w.toUpperCase()).length && foreignWords(capital(w)).length);
    return [...english, ...new Set(stray)];
  };

  await step('languages: a queue in the local zone', page, artifacts, async () => {
    // Earlier steps may have left the page elsewhere; the session is stored.
    await page.goto(`${PAGE_ORIGIN}/library/albums`);
    await page.getByText(`Signed in as ${OWNER_NAME}`).waitFor({ timeout: 15_000 });
    const albums = (await call('GET', '/library/albums')).items;
    const artists = (await call('GET', '/library/artists')).items ?? [];
    const album = albums.find((a) => (a.title ?? a.name) === 'Glass Harbor') ?? albums[0];
    const answer = await call('GET', `/library/albums/${album.id}/tracks`);
    const tracks = Array.isArray(answer) ? answer : answer.items;
    const allTracks = (await call('GET', '/library/tracks')).items ?? [];
    // Every text field of a listed item is data of the generated files.
    const texts = (value) =>
      typeof value === 'string'
        ? [value]
        : Array.isArray(value)
          ? value.flatMap(texts)
          : typeof value?.name === 'string'
            ? [value.name]
            : [];
    for (const item of [...albums, ...artists, ...allTracks, ...tracks])
      library.push(
        ...Object.values(item ?? {})
          .flatMap(texts)
          .filter(Boolean),
      );
    // Zone names are the user's own too (the player steps made one).
    const zones = await call('GET', '/zones');
    for (const zone of Array.isArray(zones) ? zones : (zones.items ?? [])) if (zone.name) library.push(zone.name);
    library.push(OWNER_NAME);
    library.sort((a, b) => b.length - a.length);
    await call('POST', '/zones/local/queue/items', { trackId: tracks[0].id, position: 'now', replace: true, source: 'album' });
    await call('POST', '/zones/local/queue/items', { trackId: tracks[1].id, position: 'next', source: 'album' });
    await page
      .getByRole('region', { name: en['player.bar'] })
      .getByText(/Lantern Tide|Salt Meridian/)
      .first()
      .waitFor({ timeout: 15_000 });
  });

  for (const { code, button } of LOCALES) {
    await step(`languages: ${code} chosen on the general tab`, page, artifacts, async () => {
      await page.locator('a[href="/settings"]').first().click();
      await page.getByRole('tab').first().click();
      await page.getByRole('button', { name: button, exact: true }).click();
      await until(`lang=${code}`, async () => (await page.evaluate(() => document.documentElement.lang)) === code || undefined);
      const stored = await page.evaluate(() => localStorage.getItem('corvantique.language'));
      expect(stored === code || stored === JSON.stringify(code), `stored language is ${stored}`);
    });

    await step(`languages: ${code} library`, page, artifacts, async () => {
      await page.locator('a[href="/library/albums"]').first().click();
      await page
        .getByRole('link', { name: /Glass Harbor/ })
        .first()
        .waitFor({ timeout: 15_000 });
      const left = await leftovers(code);
      expect(left.length === 0, `English left on the albums page: ${JSON.stringify(left)}`);
    });

    await step(`languages: ${code} player bar and queue`, page, artifacts, async () => {
      await page.locator('a[href="/library/tracks"]').first().click();
      await page.getByTestId('track-row').first().waitFor({ timeout: 15_000 });
      const bar = page.getByRole('region', { name: dictionaries[LOCALES.find((l) => l.code === code).table]['player.bar'] });
      await bar
        .getByText(/Lantern Tide|Salt Meridian/)
        .first()
        .waitFor({ timeout: 15_000 });
      // The queue drawer, opened from the bar, is part of the player screen.
      const toggle = bar.locator('.queue-toggle');
      const drawer = (await toggle.isVisible()) && (await toggle.getAttribute('aria-expanded')) !== 'true';
      if (drawer) await toggle.click();
      await page.locator('#queue-panel').waitFor();
      const left = await leftovers(code);
      if (drawer) await page.keyboard.press('Escape');
      expect(left.length === 0, `English left on the player screen: ${JSON.stringify(left)}`);
    });
  }

  await step('languages: back to English', page, artifacts, async () => {
    await page.locator('a[href="/settings"]').first().click();
    await page.getByRole('tab').first().click();
    await page.getByRole('button', { name: 'English', exact: true }).click();
    await until('lang=en', async () => (await page.evaluate(() => document.documentElement.lang)) === 'en' || undefined);
    await page.getByText(`Signed in as`).first().waitFor();
  });
}
