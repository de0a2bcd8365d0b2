// End-to-end steps of the mixer: the rack, an equaliser band dragged on the
// graph, presets saved and compared, and the levels page in desktop mode fed
// by a stand-in of the window's bridge whose endpoint reports fixed levels.

import { apiCaller, pageToken, until } from './support.mjs';

const REPORT = {
  positionMs: 0,
  accurate: true,
  state: 'idle',
  bitPerfect: false,
  bitPerfectReason: 'peq',
  outputMode: 'shared',
  outputDsd: null,
  outputDegraded: [],
  device: 'Stand-in DAC',
  actualFormat: { sampleFormat: 'i32', rate: 48000, bits: 24, channels: 2 },
  fallbackReason: null,
  dspLatencyFrames: 480,
  levels: {
    pre: [
      { peakDb: -3, rmsDb: -12 },
      { peakDb: -0.05, rmsDb: -9 },
    ],
    post: [
      { peakDb: -6, rmsDb: -15 },
      { peakDb: -0.5, rmsDb: -10 },
    ],
    gainReductionDb: 3.26,
    clippedFrames: 12,
  },
  spectrum: { sampleRate: 48000, binHz: [100, 1000, 10000], db: [-20, -30, -40] },
  outputCadence: null,
  dsdBypass: false,
  graphHeld: false,
  hardwareVolumeDb: null,
  volumeMode: 'software',
};

// Runs in the page before its scripts: the bridge the desktop window would
// inject, answering every endpoint request with the report above.
function standInBridge(report) {
  window.__e2eRequests = [];
  window.__CORVANTIQUE_SHELL__ = {
    invoke: async (command, args) => {
      if (command === 'endpoint_info') return { endpointId: 'ep_e2e_standin', name: 'Stand-in', protoVersion: 4, outputs: [] };
      if (command === 'list_outputs') return [];
      if (command === 'send') {
        window.__e2eRequests.push(args.request);
        return report;
      }
      return null;
    },
  };
}

export async function mixerSteps({ context, page, artifacts, api, origin, step, expect }) {
  const call = apiCaller(api, pageToken(page));
  const zoneDsp = () => call('GET', '/zones/local/dsp');

  await step('mixer rack with the default chain', page, artifacts, async () => {
    await page.goto(`${origin}/mixer`);
    await page.getByRole('button', { name: 'Restore the default chain' }).click();
    await page.locator('.module').nth(3).waitFor({ timeout: 10_000 });
    const kinds = await page.locator('.module').evaluateAll((els) => els.map((el) => el.dataset.kind));
    expect(kinds.join() === 'gain,eq,balance,limiter', `the rack shows ${kinds}`);
    const saved = await until('the chain saved on the server', async () => {
      const dsp = await zoneDsp();
      return dsp.chain.length === 4 ? dsp : undefined;
    });
    expect(saved.chain[1].params.bands.length === 6, 'the default equaliser has no six bands');
  });

  await step('an EQ band dragged on the graph', page, artifacts, async () => {
    await page.getByRole('link', { name: '6 bands' }).click();
    await page.getByTestId('eq-graph').waitFor();
    const point = page.locator('g.band-point[data-band="4"]');
    const from = await point.boundingBox();
    const graph = await page.getByTestId('eq-graph').boundingBox();
    expect(from && graph, 'no band point or graph on the page');
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    // Up a sixth of the graph and right: more gain at a higher frequency.
    const to = { x: from.x + from.width / 2 + graph.width * 0.12, y: from.y + from.height / 2 - graph.height / 6 };
    await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
    await page.mouse.move(to.x, to.y, { steps: 4 });
    await page.mouse.up();
    const band = await until('the dragged band saved', async () => {
      const dsp = await zoneDsp();
      const moved = dsp.chain[1].params.bands[3];
      return moved.gainDb > 3 && moved.freqHz > 1000 ? moved : undefined;
    });
    const cell = await page.getByRole('textbox', { name: 'Gain, dB 4' }).inputValue();
    expect(Number(cell) === band.gainDb, `the table shows ${cell} dB, the server ${band.gainDb} dB`);
  });

  await step('presets saved and compared A/B', page, artifacts, async () => {
    const save = async (name) => {
      await page.getByRole('link', { name: 'Presets' }).click();
      await page.getByRole('textbox', { name: 'Preset name' }).fill(name);
      await page.getByRole('button', { name: 'Save preset' }).click();
      await page.locator(`li[data-preset="${name}"]`).waitFor({ timeout: 10_000 });
    };
    await save('E2E Bright');
    await page.getByRole('link', { name: 'Equalizer', exact: true }).click();
    await page.getByRole('button', { name: 'Flatten' }).click();
    await save('E2E Flat');
    const presets = await call('GET', '/mixer/presets');
    const bright = presets.find((p) => p.name === 'E2E Bright');
    expect(bright?.chain[1].params.bands[3].gainDb > 3, 'the saved preset lost the dragged band');
    await page.locator('li[data-preset="E2E Bright"]').getByRole('button', { name: 'A', exact: true }).click();
    await page.locator('li[data-preset="E2E Flat"]').getByRole('button', { name: 'B', exact: true }).click();
    await page.getByText('A: E2E Bright · B: E2E Flat').waitFor();
    const compare = page.getByTestId('eq-compare');
    const a = await compare.getByTestId('curve-total').getAttribute('d');
    const b = await compare.getByTestId('curve-compare').getAttribute('d');
    expect(a && b && a !== b, 'the two sides draw the same curve');
    await page.locator('li[data-preset="E2E Bright"]').getByRole('button', { name: 'Apply' }).click();
    await page.locator('li[data-preset="E2E Bright"]').getByText('in this zone').waitFor();
    await until('the applied preset saved', async () => (await zoneDsp()).presetId === bright.id);
    await compare.scrollIntoViewIfNeeded();
  });

  const desk = await context.newPage();
  try {
    await step('the levels page fed by a stand-in endpoint report', desk, artifacts, async () => {
      await desk.addInitScript(standInBridge, REPORT);
      await desk.goto(`${origin}/mixer/meters`);
      await desk.getByTestId('meter-value-L').first().filter({ hasText: '-3.0' }).waitFor({ timeout: 15_000 });
      const values = await desk.locator('.meter-value').allTextContents();
      expect(values.join('|') === '-3.0|-0.1|-6.0|-0.5|\u22123.3', `the strips read ${values.join('|')}`);
      const lit = await desk.locator('.clip-lamp[data-lit="true"]').count();
      expect(lit === 1, `${lit} clip lamps lit`);
      await desk.getByText('3 bands · FFT at 48 kHz').waitFor();
      await desk.getByText('48000 Hz · 24 bit · 2 ch · I32').waitFor();
      await desk.getByText('480 frames · 10.00 ms').waitFor();
      // The zone's chain went to the endpoint once its record was read.
      const sent = await desk.evaluate(() => window.__e2eRequests.filter((r) => r.cmd === 'setDsp').at(-1));
      expect(sent?.enabled === true && sent.chain.length === 4, `the endpoint got ${JSON.stringify(sent)?.slice(0, 120)}`);
    });
  } finally {
    await desk.close().catch(() => {});
  }
}
