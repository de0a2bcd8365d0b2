import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { routeServer } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { DesktopBackend, IDLE_STATUS } from './desktopBackend';
import { PlayerBar } from './PlayerBar';
import { SignalChip } from './signal';

const STATUS = {
  ...IDLE_STATUS,
  state: 'playing',
  bitPerfect: false,
  bitPerfectReason: 'graph.modifying',
  device: 'Desk DAC',
  outputMode: 'exclusive',
  actualFormat: { sampleFormat: 'i32', rate: 96000, bits: 24, channels: 2 },
  outputFormat: { sampleFormat: 'i32', rate: 96000, bits: 24, channels: 2 },
  dspLatencyFrames: 960,
  outputDegraded: ['rate'],
};

function setup(holder: string, options: { status?: Record<string, unknown>; playing?: boolean; ui?: React.ReactNode } = {}) {
  const queue = {
    state: { currentItemId: 'i1', positionMs: 0, status: options.playing ? 'playing' : 'paused', repeat: 'off', shuffle: false },
    items: [{ id: 'i1', trackId: 't1', title: 'Tide', artist: 'Mare', durationMs: 1000, quality: { mode: 'original' } }],
  };
  routeServer({
    'GET /api/v1/zones/local/queue': () => ({ body: queue }),
    'GET /api/v1/zones': () => ({ body: [{ id: holder, name: holder, kind: 'network', endpoints: [{ id: 'ep_local' }] }] }),
    'GET /api/v1/zones/local/dsp': () => ({
      body: { enabled: false, chain: [], volume: 0.5, normalization: { mode: 'off', preAmpDb: 0 } },
    }),
    'POST /api/v1/media-token': () => ({ body: { token: 'mt', expiresAt: '2099-01-01T00:00:00Z' } }),
    'POST /api/v1/endpoints': () => ({ body: {} }),
    'POST /api/v1/endpoints/ep_local/arrival': () => ({ body: {} }),
    'GET /api/v1/library/tracks/t1': () => ({
      body: { id: 't1', title: 'Tide', format: { container: 'flac', sampleRate: 96000, bitDepth: 24, channels: 2, dsd: false } },
    }),
    'GET /api/v1/library/tracks/t1/technical': () => ({
      body: {
        container: 'flac',
        codec: 'flac',
        sampleRate: 96000,
        bitDepth: 24,
        channels: 2,
        bitrateBps: 2_304_000,
        sizeBytes: 3 * 1024 * 1024,
      },
    }),
  });
  const invoke = vi.fn(async (command: string, _args?: unknown) => {
    if (command === 'endpoint_info') return { endpointId: 'ep_local', outputs: [] };
    if (command === 'send') return options.status ?? STATUS;
    return [];
  });
  const backend = new DesktopBackend(invoke, { needsRefresh: () => false, renew: async () => undefined });
  const shown = renderSignedIn(options.ui ?? <SignalChip />, { backend: () => backend });
  // The player's ticks: each asks the endpoint's status.
  const ticks = () => invoke.mock.calls.filter(([command, args]) => command === 'send' && (args as Ping)?.request?.cmd === 'ping').length;
  return { ...shown, ticks };
}

type Ping = { request?: { cmd?: string } };

// Three ticks more: the first two were answered and shown.
async function laterTicks(ticks: () => number) {
  const seen = ticks();
  await waitFor(() => expect(ticks()).toBeGreaterThanOrEqual(seen + 3));
}

afterEach(() => vi.unstubAllGlobals());

describe('the signal chip and dialog', () => {
  it('opens the signal path of the current track and closes on Escape', async () => {
    setup('local');
    const chip = await screen.findByRole('button', { name: 'Processing' }, { timeout: 3000 });
    fireEvent.click(chip);
    const dialog = await screen.findByRole('dialog', { name: 'Signal path' });
    expect(dialog.textContent).toContain('Tide · Mare');
    await screen.findByText('FLAC');
    for (const text of [
      'Original',
      'flac · 96 kHz · 24 bit · 2 ch',
      'PCM · 96 kHz · 24 bit · 2 ch',
      'Desk DAC',
      'Around the mixer',
      '10.0 ms',
      '2304 kbps',
      '3.0 MB',
    ]) {
      expect(screen.getByText(text)).toBeTruthy();
    }
    expect(screen.getByText('Not applied as requested: sample rate')).toBeTruthy();
    expect(screen.queryByText(/clipped frame/)).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('says how many frames were clipped on the way to the device', async () => {
    const post = [
      { peakDb: 0, rmsDb: -3 },
      { peakDb: 0, rmsDb: -3 },
    ];
    setup('local', { status: { ...STATUS, levels: { pre: post, post, gainReductionDb: 0, clippedFrames: 1234 } } });
    fireEvent.click(await screen.findByRole('button', { name: 'Processing' }, { timeout: 3000 }));
    await screen.findByRole('dialog', { name: 'Signal path' });
    expect(screen.getByText('1,234 clipped frames')).toBeTruthy();
  });

  it('is not shown while the local endpoint plays for another zone', async () => {
    const { ticks } = setup('kitchen');
    await laterTicks(ticks);
    expect(screen.queryByRole('button', { name: /Processing|Bit Perfect/ })).toBeNull();
  });

  // The endpoint renders into its null output: the chip does not claim a
  // bit-perfect path, and the player bar says so while it plays. With no
  // device at all the daemon's status says only `output.null`; after a
  // device failed to open it gives the failure as well.
  const NO_DEVICE = {
    ...STATUS,
    bitPerfect: false,
    bitPerfectReason: 'output.null',
    device: null,
    outputMode: 'shared',
    fallbackReason: null,
    dspLatencyFrames: 0,
    outputCadence: null,
  };
  const FELL_BACK = { ...NO_DEVICE, bitPerfect: true, bitPerfectReason: null, fallbackReason: 'shared.no_output_device' };

  it.each([
    ['no device at all', NO_DEVICE],
    ['a device that failed to open', FELL_BACK],
  ])('with %s the chip names it and the player bar warns while playing', async (_, status) => {
    setup('local', {
      status,
      playing: true,
      ui: (
        <>
          <SignalChip />
          <PlayerBar />
        </>
      ),
    });
    expect(await screen.findByRole('button', { name: 'Processing · no output device' }, { timeout: 3000 })).toBeTruthy();
    expect((await screen.findByRole('status')).textContent).toContain('Playing into no device');
  });

  it('opens at its heading and claims no mixer, mode or timing for sound that reaches no device', async () => {
    setup('local', { status: NO_DEVICE, playing: true });
    fireEvent.click(await screen.findByRole('button', { name: 'Processing · no output device' }, { timeout: 3000 }));
    const dialog = await screen.findByRole('dialog', { name: 'Signal path' });
    await screen.findByText('FLAC');
    // Focus on Close, the last thing in it, opened a tall dialog scrolled to its end.
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Signal path' }));
    expect(dialog.textContent).toContain('No output device');
    expect(dialog.textContent).not.toContain('Through the OS mixer');
    expect(screen.queryByRole('heading', { name: 'Timing' })).toBeNull();
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('the player bar does not warn while paused', async () => {
    const { ticks } = setup('local', { status: NO_DEVICE, playing: false, ui: <PlayerBar /> });
    await screen.findByText('Tide');
    await laterTicks(ticks);
    expect(screen.queryByText(/Playing into no device/)).toBeNull();
  });
});
