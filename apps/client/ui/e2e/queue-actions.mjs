// End-to-end steps of the queue's actions when the server refuses them, and
// of removing the item that plays: every refusal is a notice in the live
// region in the server's words, and the bar never keeps a removed item.

import { apiCaller, pageToken, until } from './support.mjs';

const FULL = { code: 'queue.full', message: 'The queue holds 10000 items already', retryable: false, requestId: null, details: null };
const SAID = 'Something went wrong (queue.full): The queue holds 10000 items already';

export async function queueActionSteps({ context, page, api, origin, step, expect, artifacts, openQueue }) {
  const call = apiCaller(api, pageToken(page));
  const bar = page.getByRole('region', { name: 'Player' });
  const notices = page.getByRole('status', { name: 'Notices' });
  let album;
  let tracks = [];

  const openAlbum = async () => {
    await page.goto(`${origin}/library/albums/${album.id}`);
    await page.getByTestId('track-row').first().waitFor({ timeout: 15_000 });
  };

  await step('queue actions: an album of two queued', page, artifacts, async () => {
    const albums = await call('GET', '/library/albums?limit=200');
    album = albums.items.find((a) => (a.title ?? a.name) === 'E2E Album');
    expect(album, 'no E2E Album in the library');
    const answer = await call('GET', `/library/albums/${album.id}/tracks`);
    tracks = Array.isArray(answer) ? answer : answer.items;
    await call('DELETE', '/zones/local/queue');
    await call('POST', '/zones/local/queue/items', { trackId: tracks[0].id, position: 'end', source: 'album' });
    await openAlbum();
    await bar.getByText('1 track in the queue').waitFor({ timeout: 15_000 });
  });

  const refused = [
    ['Play now', async () => page.getByTestId('track-row').first().getByRole('button', { name: 'Play now' }).click()],
    ['Add to queue', async () => page.getByTestId('track-row').first().getByRole('button', { name: 'Add to queue' }).click()],
    [
      'Play next',
      async () => {
        await page.getByTestId('track-row').first().getByRole('button', { name: 'Actions' }).click();
        await page.getByRole('menuitem', { name: 'Play next' }).click();
      },
    ],
    ['Play album', async () => page.getByRole('button', { name: 'Play album' }).click()],
    ['Remove', async () => (await openQueue(page)).getByRole('button', { name: 'Remove' }).first().click()],
    ['Clear', async () => (await openQueue(page)).getByRole('button', { name: 'Clear' }).click()],
  ];
  for (const [name, act] of refused) {
    await step(`queue actions: a refused "${name}" says why`, page, artifacts, async () => {
      // Every change of the queue is refused as a full queue; reads pass.
      const refuse = (route) =>
        route.request().method() === 'GET'
          ? route.fallback()
          : route.fulfill({ status: 409, contentType: 'application/json', body: JSON.stringify({ error: FULL }) });
      await context.route(`${api}/api/v1/zones/local/queue**`, refuse);
      try {
        await openAlbum();
        await act();
        const notice = notices.getByTestId('notice').filter({ hasText: SAID });
        await notice.waitFor({ timeout: 10_000 });
        await notice.getByRole('button', { name: 'Dismiss' }).click();
        await notice.waitFor({ state: 'detached' });
      } finally {
        await context.unroute(`${api}/api/v1/zones/local/queue**`, refuse);
      }
      const view = await call('GET', '/zones/local/queue');
      expect(view.items.length === 1, `the refused action changed the queue: ${view.items.length} items`);
    });
  }

  await step('queue actions: removing the playing item plays the next one', page, artifacts, async () => {
    await call('POST', '/zones/local/queue/items', { trackId: tracks[1].id, position: 'end', source: 'album' });
    await openAlbum();
    const queue = await openQueue(page);
    await queue.locator('button.queue-item').first().click();
    await bar.getByRole('button', { name: 'Pause' }).waitFor({ timeout: 15_000 });
    await queue.locator('li[aria-current="true"]').getByRole('button', { name: 'Remove' }).click();
    await bar.getByText('E2E Two').waitFor({ timeout: 15_000 });
    const view = await until('the second item current and playing', async () => {
      const v = await call('GET', '/zones/local/queue');
      return v.state.currentItemId === v.items[0]?.id && v.items.length === 1 && v.state.status === 'playing' ? v : undefined;
    });
    expect(view.items[0].trackId === tracks[1].id, 'another item became current');
    await bar.getByRole('button', { name: 'Pause' }).waitFor();
    expect(!(await bar.getByText('Untitled track').isVisible()), 'the bar shows an untitled track');
  });

  await step('queue actions: removing the paused item leaves the queue waiting for Play', page, artifacts, async () => {
    await bar.getByRole('button', { name: 'Pause' }).click();
    await bar.getByRole('button', { name: 'Play' }).waitFor();
    await call('POST', '/zones/local/queue/items', { trackId: tracks[0].id, position: 'end', source: 'album' });
    const queue = await openQueue(page);
    await queue.locator('li[aria-current="true"]').getByRole('button', { name: 'Remove' }).click();
    await bar.getByText('Nothing is playing').waitFor({ timeout: 15_000 });
    await bar.getByText('1 track in the queue').waitFor();
    expect(!(await bar.getByText('Untitled track').isVisible()), 'the bar shows an untitled track');
    expect(await bar.getByRole('button', { name: 'Play' }).isEnabled(), 'Play is disabled with a track queued');
    await call('DELETE', '/zones/local/queue');
    await page.keyboard.press('Escape');
  });
}
