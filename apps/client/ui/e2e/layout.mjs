// End-to-end sweep of the layout: every page at the window's minimum, the
// desktop window's default, a laptop's and a large screen's size, in English
// and Russian (Hindi and Chinese at the minimum, English also at 2560x1440),
// with an album in the queue. On each: nothing scrolls sideways
// and the player bar lies inside the window. One screenshot of each is kept.

import { apiCaller, PAGE_ORIGIN, pageToken, until } from './support.mjs';

export const SIZES = [
  { width: 480, height: 560 },
  { width: 1180, height: 760 },
  { width: 1280, height: 800 },
  { width: 1920, height: 1080 },
];
// English and the long Russian at every size; the other two and the largest
// window where their texts differ most from those two.
const LANGUAGES = [
  { code: 'en', button: 'English', bar: 'Player', sizes: [...SIZES, { width: 2560, height: 1440 }] },
  { code: 'ru', button: 'Русский', bar: 'Плеер', sizes: SIZES },
  { code: 'hi', button: 'हिन्दी', bar: 'प्लेयर', sizes: [SIZES[0]] },
  { code: 'zh-Hans', button: '简体中文', bar: '播放器', sizes: [SIZES[0]] },
];

// The shell's content is drawn for the address the window shows.
const drawnHere = () => document.querySelector('main.content')?.dataset.path === window.location.pathname + window.location.search;

// In-app navigation: the router follows a history entry without a reload.
// It draws the new page in a transition, some time after the event, so the
// old page stays on screen until the content says it shows the new address.
const goTo = async (page, path) => {
  await page.evaluate((to) => {
    window.history.pushState(null, '', to);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, path);
  await page.waitForFunction(drawnHere, null, { timeout: 15_000 }).catch(() => {
    throw new Error(`the page for ${path} was not drawn`);
  });
};

// The loading text of every language the sweep runs in.
const LOADING = /Loading…|Загрузка…|लोड हो रहा है…|正在加载…/;

// Until the page's first reads are in: no loading text in the content.
const settled = (page) =>
  page
    .waitForFunction(
      (loading) => {
        const main = document.querySelector('main.content');
        return main && main.childElementCount > 0 && !new RegExp(loading).test(main.innerText);
      },
      LOADING.source,
      { timeout: 15_000 },
    )
    .catch(() => {
      throw new Error('the page is still loading');
    });

const measure = (page, bar) =>
  page.evaluate((barName) => {
    const root = document.documentElement;
    const region = [...document.querySelectorAll('section[aria-label]')].find((s) => s.getAttribute('aria-label') === barName);
    const box = region?.getBoundingClientRect();
    // The shell keeps the document itself from scrolling, so the page and
    // the player bar are measured too: content cut off at their right edge
    // is as wrong as a document that scrolls sideways.
    const wider = (el) => (el ? el.scrollWidth - el.clientWidth : 0);
    const main = document.querySelector('main.content');
    const overflow = Math.max(root.scrollWidth - window.innerWidth, wider(main), wider(region));
    // The first element that sticks out of the window, to name the fault.
    let culprit = '';
    if (overflow > 0) {
      for (const el of document.querySelectorAll('main.content *, section[aria-label] *')) {
        const r = el.getBoundingClientRect();
        const limit = Math.min(
          window.innerWidth,
          (el.closest('main.content') ?? region)?.getBoundingClientRect().right ?? window.innerWidth,
        );
        if (r.right > limit + 1 && r.width > 0 && getComputedStyle(el).position !== 'fixed') {
          culprit = `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} right=${Math.round(r.right)}`;
          break;
        }
      }
    }
    // The queue, when it is a column, must lie inside the window as well.
    const queue = document.querySelector('#queue-panel');
    const queueBox = queue && getComputedStyle(queue).position === 'static' ? queue.getBoundingClientRect() : null;
    const shell = document.querySelector('.shell');
    return {
      queueRight: queueBox ? queueBox.right : 0,
      columns: shell ? getComputedStyle(shell).gridTemplateColumns : '',
      widest: main
        ? [...main.querySelectorAll('*')]
            .map((el) => [el.getBoundingClientRect().width, `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`])
            .sort((a, b) => b[0] - a[0])
            .slice(0, 3)
        : [],
      overflow,
      scrollWidth: root.scrollWidth,
      innerWidth: window.innerWidth,
      innerHeight: window.innerHeight,
      bar: box ? { left: box.left, right: box.right, top: box.top, bottom: box.bottom } : null,
      culprit,
    };
  }, bar);

// Track rows must keep their parts apart: no two parts of a row overlap, and
// a row's facts in columns (a play's date, the time heard, the length) stand
// in their own column, under a header of the same column when the list has
// one, otherwise each with its own visible label, and at least 8 px from
// their neighbours. The faults found, as texts.
const rowFaults = (page) =>
  page.evaluate(() => {
    const faults = [];
    const shown = (el) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden';
    };
    const name = (el) =>
      `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}${el.dataset.column ? `[${el.dataset.column}]` : ''} "${el.textContent.trim().slice(0, 30)}"`;
    const heads = new Map(
      [...document.querySelectorAll('main.content .track-head [data-column]')]
        .filter(shown)
        .map((h) => [h.dataset.column, h.getBoundingClientRect()]),
    );
    // Text running out of its own box (a header wider than its column);
    // text kept only for screen readers (a one-pixel clipped box) is not seen.
    const spills = (el) => {
      const box = el.getBoundingClientRect();
      const text = { left: Infinity, right: -Infinity, width: 0 };
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let node = walk.nextNode(); node; node = walk.nextNode()) {
        const holder = node.parentElement.getBoundingClientRect();
        if (holder.width <= 1 && holder.height <= 1) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const r = range.getBoundingClientRect();
        if (r.width === 0) continue;
        text.left = Math.min(text.left, r.left);
        text.right = Math.max(text.right, r.right);
        text.width = text.right - text.left;
      }
      return text.width > 0 && (text.left < box.left - 1 || text.right > box.right + 1)
        ? `its text runs out of its box (${Math.round(text.left)}-${Math.round(text.right)} in ${Math.round(box.left)}-${Math.round(box.right)})`
        : '';
    };
    for (const head of document.querySelectorAll('main.content .track-head [data-column]')) {
      const spill = shown(head) && spills(head);
      if (spill) faults.push(`${name(head)}: ${spill}`);
    }
    const rows = [...document.querySelectorAll('main.content [data-testid=track-row]')].filter(shown).slice(0, 40);
    for (const row of rows) {
      const units = [...row.children].flatMap((c) => (c.matches('.track-badges, .track-facts') ? [...c.children] : [c])).filter(shown);
      const boxes = units.map((u) => u.getBoundingClientRect());
      for (let i = 0; i < units.length; i++) {
        for (let j = i + 1; j < units.length; j++) {
          const a = boxes[i];
          const b = boxes[j];
          const sameLine = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
          const gap = Math.max(b.left - a.right, a.left - b.right);
          if (sameLine && gap < -0.5) faults.push(`${name(units[i])} overlaps ${name(units[j])}`);
          else if (sameLine && gap < 8 && (units[i].dataset.column || units[j].dataset.column)) {
            faults.push(`${name(units[i])} and ${name(units[j])} are ${gap.toFixed(1)} px apart`);
          }
        }
      }
      for (const cell of units.filter((u) => u.dataset.column)) {
        const spill = spills(cell);
        if (spill) faults.push(`${name(cell)}: ${spill}`);
        const box = cell.getBoundingClientRect();
        const head = heads.get(cell.dataset.column);
        const label = cell.querySelector('.fact-label');
        if (head) {
          if (Math.abs(head.left - box.left) > 1 || Math.abs(head.right - box.right) > 1) {
            faults.push(
              `${name(cell)} is not under its header (${Math.round(box.left)}-${Math.round(box.right)} vs ${Math.round(head.left)}-${Math.round(head.right)})`,
            );
          }
        } else if (!label || !shown(label)) {
          faults.push(`${name(cell)} has neither a header nor a label`);
        }
      }
    }
    return {
      faults,
      rows: rows.length,
      columns: [...new Set(rows.flatMap((r) => [...r.querySelectorAll('[data-column]')].map((c) => c.dataset.column)))],
    };
  });

// Badges whose text runs onto a second line, as texts: a badge keeps to one
// line at every size. The line boxes of its contents are counted, so its
// padding or an icon taller than the text is not taken for a second line.
const wrappedBadges = (page) =>
  page.evaluate(() => {
    const faults = [];
    for (const badge of document.querySelectorAll('main.content .badge, section[aria-label] .badge')) {
      const range = document.createRange();
      range.selectNodeContents(badge);
      const boxes = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0).sort((a, b) => a.top - b.top);
      let lines = 0;
      let bottom = -Infinity;
      for (const r of boxes) {
        if (r.top >= bottom - 0.5) lines += 1;
        bottom = Math.max(bottom, r.bottom);
      }
      if (lines > 1) faults.push(`"${badge.textContent.trim().slice(0, 30)}" on ${lines} lines`);
    }
    return faults;
  });

export async function layoutSteps({ page, artifacts, api, step, expect }) {
  const call = apiCaller(api, pageToken(page));
  const pages = [];

  await step('layout: an album in the queue and the pages to visit', page, artifacts, async () => {
    await page.goto(`${PAGE_ORIGIN}/library/albums`);
    const albums = (await call('GET', '/library/albums')).items;
    const album = albums.find((a) => a.title === 'Glass Harbor') ?? albums[0];
    const answer = await call('GET', `/library/albums/${album.id}/tracks`);
    const tracks = Array.isArray(answer) ? answer : answer.items;
    await call('POST', '/zones/local/queue/items', { trackId: tracks[0].id, position: 'now', replace: true, source: 'album' });
    await call('POST', '/zones/local/queue/items', { trackId: tracks[1].id, position: 'next', source: 'album' });
    await page
      .getByRole('region', { name: 'Player' })
      .getByText(/Lantern Tide|Salt Meridian/)
      .first()
      .waitFor({ timeout: 15_000 });
    const artist = ((await call('GET', '/library/artists')).items ?? []).find((a) => a.name === 'Quartz Echo');
    const folders = (await call('GET', '/library/folders')).items ?? (await call('GET', '/library/folders'));
    const listed = await call('GET', '/playlists');
    const playlists = Array.isArray(listed) ? listed : (listed.items ?? []);
    pages.push(
      ['home', '/'],
      ['albums', '/library/albums'],
      ['album', `/library/albums/${album.id}`],
      ['artists', '/library/artists'],
      ...(artist ? [['artist', `/library/artists/${artist.id}`]] : []),
      ['tracks', '/library/tracks'],
      ['track', `/library/tracks/${tracks[0].id}`],
      ['folders', '/library/folders'],
      ...(Array.isArray(folders) && folders[0]?.id ? [['folder', `/library/folders/${folders[0].id}`]] : []),
      ['radio', '/library/radio'],
      ['favorites', '/favorites'],
      ['favorite-albums', '/favorites/album'],
      ['history', '/history'],
      ['playlists', '/playlists'],
      ...(playlists[0]?.id ? [['playlist', `/playlists/${playlists[0].id}`]] : []),
      ['search', '/search?q=harbor'],
      ['mixer', '/mixer'],
      ['equaliser', '/mixer/eq'],
      ['levels', '/mixer/meters'],
      ['presets', '/mixer/presets'],
      ['settings', '/settings'],
    );
  });

  await step('layout: a year-only date shows as the year', page, artifacts, async () => {
    await goTo(page, pages.find(([name]) => name === 'album')[1]);
    await page.getByRole('heading', { name: 'Glass Harbor', level: 1 }).waitFor({ timeout: 15_000 });
    const hero = await page.locator('main').innerText();
    expect(/\b2019\b/.test(hero), `the album page does not show 2019: ${hero.slice(0, 300)}`);
    expect(!/Jan 1, 2019|Dec 31, 2018/.test(hero), 'the album page invents a day for a year-only date');
  });

  await step('layout: the statistics cards keep value, label and note apart', page, artifacts, async () => {
    await goTo(page, '/history');
    const card = page.locator('.stat').first();
    await card.waitFor({ timeout: 15_000 });
    const parts = await card.evaluate((el) =>
      [...el.children].map((c) => {
        const r = c.getBoundingClientRect();
        return { text: c.textContent, top: r.top, bottom: r.bottom };
      }),
    );
    expect(parts.length >= 2, `a stat card has ${parts.length} parts`);
    for (let i = 1; i < parts.length; i++) {
      expect(parts[i].top >= parts[i - 1].bottom - 1, `stat card parts run together: ${JSON.stringify(parts)}`);
    }
    const text = await card.innerText();
    expect(/\n/.test(text), `stat card text is one run: ${text}`);
  });

  await step('layout: the folder browser keeps its footer on a small window', page, artifacts, async () => {
    await page.setViewportSize(SIZES[0]);
    await goTo(page, '/settings');
    await page.getByRole('tab', { name: 'Media library' }).click();
    await page.getByRole('button', { name: 'Browse…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Folder on the server' });
    await dialog.getByRole('button', { name: '/', exact: true }).click();
    const choose = await dialog.getByRole('button', { name: 'Choose this folder' }).boundingBox();
    const box = await dialog.boundingBox();
    const size = page.viewportSize();
    expect(box.y >= 0 && box.y + box.height <= size.height + 0.5, `the dialog runs past the window: ${JSON.stringify(box)}`);
    expect(
      choose && choose.y + choose.height <= size.height + 0.5,
      `"Choose this folder" lies outside the window: ${JSON.stringify(choose)}`,
    );
  });

  await step('layout: the screensaver switches keep label, hint and switch apart', page, artifacts, async () => {
    await page.keyboard.press('Escape');
    await page.getByRole('tab').first().click();
    const row = page.locator('.setting-row').first();
    await row.scrollIntoViewIfNeeded();
    const parts = await row.evaluate((el) => {
      const box = (n) => n?.getBoundingClientRect();
      const hint = box(el.querySelector('.hint'));
      const text = box(el.querySelector('span'));
      const toggle = box(el.querySelector('input'));
      return { hintTop: hint.top, labelTop: text.top, toggleLeft: toggle.left, textRight: text.right };
    });
    expect(parts.hintTop > parts.labelTop + 4, `the hint runs on the label's line: ${JSON.stringify(parts)}`);
    expect(parts.toggleLeft >= parts.textRight, `the switch overlaps its text: ${JSON.stringify(parts)}`);
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  await step('layout: the queue opens as a drawer on a small window', page, artifacts, async () => {
    await page.setViewportSize(SIZES[0]);
    await goTo(page, '/library/albums');
    await page.getByRole('region', { name: 'Player' }).getByRole('button', { name: 'Queue' }).click();
    const drawer = page.getByRole('complementary', { name: 'Queue' });
    await drawer.getByText('Lantern Tide').first().waitFor();
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#queue-panel')).transform === 'none');
    const box = await drawer.boundingBox();
    expect(box.x >= 0 && box.x + box.width <= SIZES[0].width + 0.5, `the drawer lies outside the window: ${JSON.stringify(box)}`);
  });

  await step('layout: the menu button opens the navigation on a small window', page, artifacts, async () => {
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Menu' }).click();
    const nav = page.getByRole('navigation', { name: 'Corvantique' });
    await nav.getByRole('link', { name: 'Recently played' }).waitFor();
    const box = await nav.boundingBox();
    expect(box.x >= 0 && box.x + box.width <= SIZES[0].width + 0.5, `the menu lies outside the window: ${JSON.stringify(box)}`);
  });

  await step('layout: a link in the menu closes it', page, artifacts, async () => {
    await page.getByRole('navigation', { name: 'Corvantique' }).getByRole('link', { name: 'Tracks' }).click();
    await page.getByTestId('track-row').first().waitFor({ timeout: 15_000 });
    expect(!(await page.getByRole('link', { name: 'Recently played' }).isVisible()), 'the menu stays open after a link');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  for (const language of LANGUAGES) {
    await step(`layout: ${language.code} chosen`, page, artifacts, async () => {
      await goTo(page, '/settings');
      await page.getByRole('tab').first().click();
      await page.getByRole('button', { name: language.button, exact: true }).click();
      await until(
        `lang=${language.code}`,
        async () => (await page.evaluate(() => document.documentElement.lang)) === language.code || undefined,
      );
    });
    for (const size of language.sizes) {
      await page.setViewportSize(size);
      for (const [name, path] of pages) {
        const label = `layout ${language.code} ${size.width}x${size.height} ${name}`;
        await step(label, page, artifacts, async () => {
          await goTo(page, path);
          await settled(page);
          const m = await measure(page, language.bar);
          expect(m.scrollWidth <= m.innerWidth, `scrolls sideways: ${m.scrollWidth} > ${m.innerWidth} (${m.culprit})`);
          expect(m.overflow <= 0, `the page or the player bar is ${m.overflow} px wider than its box (${m.culprit})`);
          expect(
            m.queueRight <= m.innerWidth + 0.5,
            `the queue column ends at ${m.queueRight} (columns ${m.columns}; widest ${JSON.stringify(m.widest)})`,
          );
          expect(m.bar, 'no player bar');
          expect(
            m.bar.left >= 0 && m.bar.right <= m.innerWidth + 0.5 && m.bar.top >= 0 && m.bar.bottom <= m.innerHeight + 0.5,
            `player bar outside the window: ${JSON.stringify(m.bar)} in ${m.innerWidth}x${m.innerHeight}`,
          );
          const rows = await rowFaults(page);
          expect(rows.faults.length === 0, `crowded track rows: ${rows.faults.slice(0, 4).join('; ')}`);
          const badges = await wrappedBadges(page);
          expect(badges.length === 0, `badges that wrap: ${badges.slice(0, 4).join('; ')}`);
          if (name === 'history') {
            // The rows, not only the statistics above them, in the screenshot.
            await page.evaluate(() => document.querySelector('main.content [data-testid=track-row]')?.scrollIntoView({ block: 'nearest' }));
            expect(
              ['played', 'heard', 'length'].every((c) => rows.columns.includes(c)),
              `the history rows have no columns for the play's date, the time heard and the length (${rows.rows} rows, columns ${rows.columns})`,
            );
          }
        });
      }
    }
  }

  await step('layout: back to English at the default size', page, artifacts, async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await goTo(page, '/settings');
    await page.getByRole('tab').first().click();
    await page.getByRole('button', { name: 'English', exact: true }).click();
    await until('lang=en', async () => (await page.evaluate(() => document.documentElement.lang)) === 'en' || undefined);
  });
}
