import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DesktopBackend, IDLE_STATUS } from '../player/desktopBackend';
import type { EndpointStatus } from '../player/types';
import { routeServer, type SeenRequest } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { selectedZone } from '../zones/selectedZone';
import { defaultChain, newNode } from './dsp';
import type { DspNode, ZoneDspRecord } from '../api/types/dsp';
import { editedEq, EqPage } from './EqPage';
import { LevelsPage } from './LevelsPage';
import { MixerStore } from './mixerStore';
import { PresetsPage } from './PresetsPage';
import { RackPage } from './RackPage';
import { SAVE_MS } from './zoneDspSync';

const record = (chain: DspNode[], over: Partial<ZoneDspRecord> = {}): ZoneDspRecord => ({
  enabled: true,
  presetId: null,
  chain,
  volume: 0.5,
  normalization: { mode: 'off', preAmpDb: 0 },
  ...over,
});

// The local endpoint behind the client's `send`: records each request and
// answers with the status the test sets.
function endpoint(status: Partial<EndpointStatus> = {}) {
  const requests: Array<{ cmd: string } & Record<string, unknown>> = [];
  const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
    if (command === 'endpoint_info') return { endpointId: 'ep_local', outputs: [] };
    if (command === 'send') {
      const request = args!.request as { cmd: string };
      requests.push(request);
      return { ...IDLE_STATUS, ...status };
    }
    return [];
  });
  const backend = new DesktopBackend(invoke, { needsRefresh: () => false, renew: async () => undefined });
  return { backend, requests };
}

type Answer = { body?: unknown; status?: number };

function server(
  dsp: () => ZoneDspRecord | Promise<ZoneDspRecord>,
  extra: Record<string, (r: SeenRequest) => Answer | Promise<Answer>> = {},
) {
  return routeServer({
    'GET /api/v1/zones/local/queue': () => ({
      body: { state: { currentItemId: null, positionMs: 0, status: 'stopped', repeat: 'off', shuffle: false }, items: [] },
    }),
    'GET /api/v1/zones': () => ({ body: [] }),
    'GET /api/v1/zones/local/dsp': async () => ({ body: await dsp() }),
    'PUT /api/v1/zones/local/dsp': (r) => ({ body: r.body as object }),
    'POST /api/v1/endpoints': () => ({ body: {} }),
    'POST /api/v1/zones/local/endpoints': () => ({ body: {} }),
    'GET /api/v1/mixer/presets': () => ({ body: [] }),
    ...(extra as Record<string, (r: SeenRequest) => { body?: object; status?: number }>),
  });
}

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('the rack', () => {
  it('applies nothing until the zone record is read, then sends each edit and saves it once', async () => {
    let release: (r: ZoneDspRecord) => void = () => undefined;
    const held = new Promise<ZoneDspRecord>((ok) => {
      release = ok;
    });
    // The save's answer is held too, so that "Saving…" is looked for while
    // the save is still open, however slowly the machine runs the test.
    let answerSave: () => void = () => undefined;
    const saveHeld = new Promise<void>((ok) => {
      answerSave = ok;
    });
    const { seen } = server(() => held, {
      'PUT /api/v1/zones/local/dsp': async (r) => {
        await saveHeld;
        return { body: r.body as object };
      },
    });
    const { backend, requests } = endpoint();
    renderSignedIn(<RackPage />, { backend: () => backend });
    // The page waits for the zone's record it asked for.
    await waitFor(() => expect(seen.some((r) => r.method === 'GET' && r.path === '/api/v1/zones/local/dsp')).toBe(true));
    expect(requests.filter((r) => r.cmd === 'setDsp' || r.cmd === 'setVolume')).toEqual([]);

    await act(async () => release(record(defaultChain())));
    await waitFor(() => expect(requests.some((r) => r.cmd === 'setVolume' && r.value === 0.5)).toBe(true));
    expect(screen.getAllByRole('listitem').filter((li) => li.classList.contains('module'))).toHaveLength(4);

    requests.length = 0;
    const knob = screen.getByRole('slider', { name: 'Gain' });
    fireEvent.keyDown(knob, { key: 'ArrowUp' });
    fireEvent.keyDown(knob, { key: 'ArrowUp' });
    await waitFor(() => expect(requests.filter((r) => r.cmd === 'setDsp')).toHaveLength(1));
    const sent = requests.find((r) => r.cmd === 'setDsp') as unknown as { chain: DspNode[] };
    expect(sent.chain[0].params.gainDb).toBe(1);
    expect(screen.getByText('Saving…')).toBeTruthy();
    await waitFor(() => expect(seen.filter((r) => r.method === 'PUT')).toHaveLength(1), { timeout: 2000 });
    const put = seen.find((r) => r.method === 'PUT')!.body as ZoneDspRecord;
    expect(put.chain[0].params.gainDb).toBe(1);
    expect(screen.getByText('Saving…')).toBeTruthy();
    await act(async () => answerSave());
    await waitFor(() => expect(screen.queryByText('Saving…')).toBeNull());
  });

  it('saves the old zone at once on a zone change and applies the new zone record', async () => {
    const { seen } = server(() => record(defaultChain()), {
      'GET /api/v1/zones/kitchen/dsp': () => ({ body: record([newNode('limiter', 'Kitchen limiter')], { volume: 0.25 }) }),
      'GET /api/v1/zones/kitchen/queue': () => ({
        body: { state: { currentItemId: null, positionMs: 0, status: 'stopped', repeat: 'off', shuffle: false }, items: [] },
      }),
    });
    const { backend, requests } = endpoint();
    renderSignedIn(<RackPage />, { backend: () => backend });
    const knob = await screen.findByRole('slider', { name: 'Gain' });
    // The save's pause is stepped over, not waited for.
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    fireEvent.keyDown(knob, { key: 'ArrowDown' });
    await act(async () => selectedZone.set('kitchen'));
    const puts = seen.filter((r) => r.method === 'PUT');
    expect(puts.map((r) => r.path)).toEqual(['/api/v1/zones/local/dsp']);
    expect((puts[0].body as ZoneDspRecord).chain[0].params.gainDb).toBe(-0.5);
    await screen.findByDisplayValue('Kitchen limiter');
    await waitFor(() => expect(requests.some((r) => r.cmd === 'setVolume' && r.value === 0.25)).toBe(true));
    await act(async () => {
      vi.advanceTimersByTime(SAVE_MS);
    });
    expect(seen.filter((r) => r.method === 'PUT')).toHaveLength(1);
  });

  it('disables every add button with eight modules and shows a failed save with a retry', async () => {
    const eight = Array.from({ length: 8 }, (_, i) => newNode('gain', `g${i}`));
    server(() => record(eight), {
      'PUT /api/v1/zones/local/dsp': () => ({ status: 500, body: { error: { code: 'internal', message: 'disk full' } } }),
    });
    const { backend } = endpoint();
    renderSignedIn(<RackPage />, { backend: () => backend });
    await screen.findByDisplayValue('g7');
    for (const kind of ['Pre-gain', 'Equalizer', 'Balance', 'Limiter', 'Crossfeed']) {
      expect((screen.getByRole('button', { name: `Add ${kind}` }) as HTMLButtonElement).disabled).toBe(true);
    }
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove' })[0]);
    await screen.findByRole('button', { name: 'Try again' }, { timeout: 2000 });
    expect(screen.getByText('disk full')).toBeTruthy();
    expect(screen.queryByDisplayValue('g0')).toBeNull();
  });

  it('in the browser says the mixer needs the app and keeps the master switch off limits', async () => {
    server(() => record([]));
    renderSignedIn(<RackPage />);
    await screen.findByText('The rack is empty: the graph is only the output fader');
    expect(screen.getByText(/The mixer runs in the desktop app/)).toBeTruthy();
    expect((screen.getByRole('checkbox', { name: /Chain/ }) as HTMLInputElement).disabled).toBe(true);
  });
});

describe('the equaliser page', () => {
  it.each([
    ['the asked eq', ['gain', 'eq', 'eq'], '2', 2],
    ['a module that is no eq falls back to the first eq', ['gain', 'eq', 'eq'], '0', 1],
    ['an index past the chain', ['eq'], '7', 0],
    ['no eq at all', ['gain'], null, -1],
    ['not a number', ['gain', 'eq'], 'x', 1],
  ])('edits %s', (_name, kinds, node, expected) => {
    expect(
      editedEq(
        kinds.map((kind) => ({ kind })),
        node,
      ),
    ).toBe(expected);
  });

  it('reads typed numbers with a comma, clamps them, and leaves a band alone on junk', async () => {
    server(() => record([newNode('gain', 'g'), newNode('eq', 'e'), newNode('eq', 'f')]));
    const mixer = new MixerStore();
    renderSignedIn(<EqPage />, { mixer, path: '/mixer/eq?node=1' });
    await screen.findByText('Module 2 of the chain');
    const gain = screen.getByRole('textbox', { name: 'Gain, dB 1' });
    fireEvent.change(gain, { target: { value: '2,5' } });
    fireEvent.keyDown(gain, { key: 'Enter' });
    expect(mixer.getState().chain[1].params.bands[0].gainDb).toBe(2.5);
    fireEvent.change(gain, { target: { value: '40' } });
    fireEvent.blur(gain);
    expect(mixer.getState().chain[1].params.bands[0].gainDb).toBe(12);
    fireEvent.change(gain, { target: { value: 'loud' } });
    fireEvent.blur(gain);
    expect(mixer.getState().chain[1].params.bands[0].gainDb).toBe(12);
    expect(mixer.getState().chain[2].params.bands[0].gainDb).toBe(0);
  });

  it('adds no ninth band from the button or a slope', async () => {
    const eq = newNode('eq', 'e');
    eq.params.bands = [...eq.params.bands, ...eq.params.bands.slice(0, 2)];
    server(() => record([eq]));
    const mixer = new MixerStore();
    renderSignedIn(<EqPage />, { mixer, path: '/mixer/eq' });
    await waitFor(() => expect(mixer.getState().chain).toHaveLength(1));
    expect((screen.getByRole('button', { name: 'Add band' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByRole('combobox', { name: 'Filters' }), { target: { value: 'mixer.slope.air' } });
    expect(mixer.getState().chain[0].params.bands).toHaveLength(8);
  });
});

describe('the levels page', () => {
  it('shows what the endpoint measured', async () => {
    server(() => record([newNode('gain', 'g')]));
    const { backend } = endpoint({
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
        clippedFrames: 1234,
      },
      spectrum: { sampleRate: 48000, binHz: [100, 1000, 10000], db: [-20, -30, -40] },
      dspLatencyFrames: 480,
      actualFormat: { sampleFormat: 'i32', rate: 48000, bits: 24, channels: 2 },
    });
    renderSignedIn(<LevelsPage />, { backend: () => backend });
    await waitFor(() => expect(screen.getAllByText('-3.0').length).toBeGreaterThan(0));
    const lamps = document.querySelectorAll('.clip-lamp[data-lit="true"]');
    expect(lamps).toHaveLength(1);
    expect(screen.getByText('\u22123.3')).toBeTruthy();
    expect(screen.getByText('1,234')).toBeTruthy();
    expect(screen.getByText('3 bands · FFT at 48 kHz')).toBeTruthy();
    expect(screen.getByText('Headroom 0.5 dB')).toBeTruthy();
  });

  it('stays empty in the browser and says why', async () => {
    server(() => record([]));
    renderSignedIn(<LevelsPage />);
    await screen.findByText(/The mixer runs in the desktop app/);
    expect(screen.getAllByText('—').length).toBeGreaterThanOrEqual(5);
    expect(screen.getByText('The spectrum appears once the app closes its first window.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Add pre-gain' })).toBeTruthy();
  });

  it('moves the volume by the cube of the master fader travel', async () => {
    server(() => record([]));
    const mixer = new MixerStore();
    renderSignedIn(<LevelsPage />, { mixer });
    await waitFor(() => expect(mixer.getState().volume).toBe(0.5));
    const master = screen.getByRole('slider', { name: 'Master' });
    const travel = Math.cbrt(0.5);
    fireEvent.keyDown(master, { key: 'ArrowDown', shiftKey: true });
    expect(mixer.getState().volume).toBeCloseTo((travel - 0.1) ** 3, 9);
  });
});

describe('the presets page', () => {
  it('saves the trimmed name with the chain and compares two presets', async () => {
    const eq = newNode('eq', 'e');
    const presets = [
      { id: 'p1', name: 'Warm', chain: [eq], updatedAt: '2026-01-02T03:04:05Z' },
      { id: 'p2', name: 'Flat', chain: [newNode('gain', 'g')], updatedAt: '2026-01-02T03:04:05Z' },
    ];
    const { seen } = server(() => record([newNode('gain', 'g')]), {
      'GET /api/v1/mixer/presets': () => ({ body: presets }),
      'POST /api/v1/mixer/presets': (r) => ({ status: 201, body: { id: 'p3', ...(r.body as object) } }),
    });
    renderSignedIn(<PresetsPage />);
    await screen.findByText('Warm');
    expect(screen.getByText('Equalizer 6')).toBeTruthy();
    const field = screen.getByRole('textbox', { name: 'Preset name' });
    fireEvent.change(field, { target: { value: '  Night  ' } });
    await waitFor(() => expect((screen.getByRole('button', { name: 'Save preset' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Save preset' }));
    await waitFor(() => expect(seen.some((r) => r.method === 'POST' && r.path === '/api/v1/mixer/presets')).toBe(true));
    const body = seen.find((r) => r.method === 'POST' && r.path === '/api/v1/mixer/presets')!.body as { name: string; chain: DspNode[] };
    expect(body.name).toBe('Night');
    expect(body.chain.map((n) => n.kind)).toEqual(['gain']);
    await waitFor(() => expect((field as HTMLInputElement).value).toBe(''));

    const rows = screen.getAllByRole('listitem');
    fireEvent.click(within(rows[0]).getByRole('button', { name: 'A' }));
    fireEvent.click(within(rows[1]).getByRole('button', { name: 'B' }));
    expect(screen.getByText('A: Warm · B: Flat')).toBeTruthy();
    fireEvent.click(within(rows[0]).getByRole('button', { name: 'Apply' }));
    expect(await within(rows[0]).findByText('in this zone')).toBeTruthy();
  });
});
