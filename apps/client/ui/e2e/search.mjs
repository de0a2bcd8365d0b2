// End-to-end steps of the search page: hits in the order the server ranked
// them, whatever that order is, and the hint to add a folder only while the
// library is empty.

export async function searchSteps({ context, page, api, origin, step, expect, artifacts }) {
  const titles = () => page.getByTestId('track-row').locator('.track-title').allInnerTexts();

  await step('search: the hits come in the server’s order', page, artifacts, async () => {
    // The server's own answer with each list turned round: the page must
    // follow it, not an order of its own.
    let served;
    const reversed = async (route) => {
      const answer = await (await route.fetch()).json();
      for (const kind of ['artists', 'albums', 'tracks']) answer[kind] = [...(answer[kind] ?? [])].reverse();
      served = answer;
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
    };
    await context.route(`${api}/api/v1/search?**`, reversed);
    try {
      await page.goto(`${origin}/search?q=lamp`);
      await page.getByTestId('track-row').nth(1).waitFor({ timeout: 15_000 });
      const shown = await titles();
      const want = served.tracks.map((hit) => hit.track.title);
      expect(want.length >= 2, `the server found ${want.length} lamps`);
      expect(JSON.stringify(shown) === JSON.stringify(want), `shown ${JSON.stringify(shown)}, served ${JSON.stringify(want)}`);
    } finally {
      await context.unroute(`${api}/api/v1/search?**`, reversed);
    }
  });

  await step('search: no hit in a full library gives no scan hint', page, artifacts, async () => {
    await page.goto(`${origin}/search?q=qqqqzz`);
    await page.getByText('Nothing matches “qqqqzz”.').waitFor({ timeout: 15_000 });
    await page.locator('[data-library="full"]').waitFor({ timeout: 15_000 });
    expect(!(await page.getByText('Add a folder in Settings and start a scan.').isVisible()), 'the scan hint beside a full library');
  });
}
