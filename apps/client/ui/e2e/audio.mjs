import { apiCaller, pageToken } from './support.mjs';

// The Audio tab in a browser against the real server: no local output, and
// the per-device dialog of an endpoint open on another computer saving what
// the server then stores.

export async function audioSteps({ step, expect, page, artifacts, api }) {
  const call = apiCaller(api, pageToken(page));

  await step('the audio tab says output control needs the desktop app', page, artifacts, async () => {
    await call('POST', '/endpoints', {
      id: 'ep-e2e-study',
      name: 'Study PC',
      transport: 'network',
      protoVersion: 1,
      outputs: [
        {
          name: 'Study DAC',
          description: 'USB DAC',
          api: 'host',
          driver: 'wasapi',
          isDefault: true,
          openModes: ['shared', 'exclusive'],
          dsdStrategies: ['dop', 'pcm'],
        },
      ],
    });
    await page.getByRole('link', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: 'Audio' }).click();
    await page.getByText('Output control is available in the desktop app').waitFor({ timeout: 10_000 });
  });

  await step('a remote device is configured, not played, from the dialog', page, artifacts, async () => {
    const row = page.locator('[data-endpoint="ep-e2e-study"] [data-device="host:Study DAC"]');
    await row.waitFor({ timeout: 10_000 });
    expect((await row.getByRole('button', { name: 'Play through this' }).count()) === 0, 'a remote device offers Play through this');
    await row.getByRole('button', { name: 'Configure' }).click();
    const dialog = page.getByRole('dialog', { name: 'Study DAC settings' });
    await dialog.getByRole('button', { name: 'DoP' }).click();
    await dialog.getByRole('button', { name: 'Around the mixer', pressed: true }).waitFor();
    await dialog.getByLabel('Volume control').selectOption('hardware');
    await dialog.getByLabel('Name in this app').fill('  Study  ');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    await row.getByText('Study', { exact: true }).waitFor({ timeout: 10_000 });
    const rows = await call('GET', '/endpoints/ep-e2e-study/outputs');
    const stored = rows.find((r) => r.device === 'host:Study DAC');
    expect(
      stored && stored.dsd === 'dop' && stored.volumeMode === 'hardware' && stored.label === 'Study' && !stored.isActive,
      `stored ${JSON.stringify(rows)}`,
    );
    expect((await row.innerText()).includes('DoP · DAC volume'), `summary ${await row.innerText()}`);
  });
}
