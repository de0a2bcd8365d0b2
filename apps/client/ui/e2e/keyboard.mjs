// End-to-end keyboard walks: every dialog the browser can open takes the
// focus, keeps Tab and Shift+Tab inside, closes with Escape and gives the
// focus back; the queue drawer takes the focus; the skip link leads to the
// player's play button.

import { apiCaller, pageToken } from './support.mjs';

// The accessible name of the focused element, and whether `selector`
// holds it.
const focus = (page, selector) =>
  page.evaluate((sel) => {
    const el = document.activeElement;
    const box = sel ? document.querySelector(sel) : null;
    return {
      inside: Boolean(box && box.contains(el)),
      name: el?.getAttribute('aria-label') || el?.textContent?.trim() || el?.tagName,
    };
  }, selector);

export async function keyboardSteps({ page, api, origin, step, expect, artifacts }) {
  const call = apiCaller(api, pageToken(page));

  // Opens from the focused `opener` with Enter, walks Tab forward and back
  // more times than the dialog has controls, closes with Escape.
  const walk = async (opener, selector) => {
    await opener.focus();
    await page.keyboard.press('Enter');
    await page.locator(selector).waitFor();
    await page.waitForFunction((sel) => document.querySelector(sel)?.contains(document.activeElement), selector);
    const controls = await page.locator(selector).evaluate((box) => box.querySelectorAll('button, input, select, a[href]').length);
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i < controls + 2; i += 1) {
        await page.keyboard.press(key);
        const at = await focus(page, selector);
        expect(at.inside, `${key} ${i + 1} left the dialog for "${at.name}"`);
      }
    }
    await page.keyboard.press('Escape');
    await page.locator(selector).waitFor({ state: 'detached' });
    const name = await opener.evaluate((el) => el.getAttribute('aria-label') || el.textContent.trim());
    const back = await focus(page, null);
    expect(back.name === name, `the focus went to "${back.name}", not back to "${name}"`);
  };

  await step('keyboard: the folder browser keeps the focus until Escape', page, artifacts, async () => {
    await page.goto(`${origin}/settings`);
    await page.getByRole('tab', { name: 'Media library' }).click();
    await walk(page.getByRole('button', { name: 'Browse…' }), '[role="dialog"][aria-label="Folder on the server"]');
  });

  await step('keyboard: the now-playing screen keeps the focus until Escape', page, artifacts, async () => {
    const albums = (await call('GET', '/library/albums')).items;
    const album = albums.find((a) => a.title === 'Glass Harbor') ?? albums[0];
    const answer = await call('GET', `/library/albums/${album.id}/tracks`);
    const tracks = Array.isArray(answer) ? answer : answer.items;
    await call('POST', '/zones/local/queue/items', { trackId: tracks[0].id, position: 'end', replace: true, source: 'album' });
    await page.goto(`${origin}/library/albums/${album.id}`);
    const bar = page.getByRole('region', { name: 'Player' });
    await bar.getByText('1 track in the queue').waitFor({ timeout: 15_000 });
    const queue = page.getByRole('complementary', { name: 'Queue' });
    if (!(await queue.isVisible())) await bar.getByRole('button', { name: 'Queue' }).click();
    await queue.locator('button.queue-item').first().click();
    await page.keyboard.press('Escape');
    const cover = bar.getByRole('button', { name: 'Cover and spectrum enlarged' });
    await cover.waitFor();
    await page.waitForFunction(() => !document.querySelector('.player-cover')?.disabled);
    await bar.getByRole('button', { name: 'Pause' }).click();
    await walk(cover, '.now-playing-screen');
  });

  await step('keyboard: the queue drawer takes the focus and gives it back', page, artifacts, async () => {
    await page.setViewportSize({ width: 1180, height: 760 });
    const toggle = page.getByRole('region', { name: 'Player' }).getByRole('button', { name: 'Queue' });
    await toggle.focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('queue-panel')?.contains(document.activeElement));
    await page.keyboard.press('Tab');
    const next = await focus(page, '#queue-panel');
    expect(next.inside, `Tab from the drawer went to "${next.name}"`);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.activeElement?.classList.contains('queue-toggle'));
  });

  await step('keyboard: the skip link leads to the play button', page, artifacts, async () => {
    await page.reload();
    await page.getByRole('region', { name: 'Player' }).getByRole('button', { name: 'Play' }).waitFor({ timeout: 15_000 });
    await page.keyboard.press('Tab');
    const first = await focus(page, null);
    expect(first.name === 'Skip to the player', `the first Tab stop is "${first.name}"`);
    await page.keyboard.press('Enter');
    const at = await focus(page, '.player-bar');
    expect(at.inside && at.name === 'Play', `the skip link led to "${at.name}"`);
    await call('DELETE', '/zones/local/queue');
    await page.setViewportSize({ width: 1280, height: 800 });
  });
}
