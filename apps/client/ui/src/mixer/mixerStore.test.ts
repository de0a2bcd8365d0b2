import { describe, expect, it } from 'vitest';
import { ManualClock } from './clock';
import { defaultBands, newNode } from './dsp';
import type { DspNode, ZoneDspRecord } from '../api/types/dsp';
import { MixerStore, type DspBackend } from './mixerStore';
import { SAVE_MS, ZoneDspSaver } from './zoneDspSync';

class FakeBackend implements DspBackend {
  calls: string[] = [];
  constructor(private readonly dsp = true) {}
  supportsDsp() {
    return this.dsp;
  }
  async setDsp(enabled: boolean, chain: unknown, normalizationDb: number | null) {
    this.calls.push(`setDsp ${enabled} ${(chain as DspNode[]).length} ${normalizationDb}`);
  }
  async setVolume(value: number) {
    this.calls.push(`setVolume ${value}`);
  }
}

const flush = () => new Promise((ok) => setTimeout(ok, 0));

const record = (over: Partial<ZoneDspRecord> = {}): ZoneDspRecord => ({
  enabled: true,
  presetId: null,
  chain: [newNode('gain', 'Pre-gain')],
  volume: 0.5,
  normalization: { mode: 'off', preAmpDb: 0 },
  ...over,
});

function setup() {
  const clock = new ManualClock();
  const store = new MixerStore(clock);
  const backend = new FakeBackend();
  store.attach(backend);
  return { clock, store, backend };
}

describe('applying to the endpoint', () => {
  it('sends nothing while the zone record is awaited, then the record once it arrives', async () => {
    const { clock, store, backend } = setup();
    store.setEnabled(true);
    clock.advance(100);
    await flush();
    expect(backend.calls).toEqual([]);

    const fresh = setup();
    fresh.store.hydrate(record());
    await flush();
    expect(fresh.backend.calls).toEqual(['setDsp true 1 null', 'setVolume 0.5']);
  });

  it('two edits 10 ms apart make one setDsp, 40 ms after the first', async () => {
    const { clock, store, backend } = setup();
    store.hydrate(record());
    await flush();
    backend.calls = [];
    store.patchParams(0, { gainDb: -3 });
    clock.advance(10);
    store.patchParams(0, { gainDb: -4 });
    clock.advance(29);
    await flush();
    expect(backend.calls).toEqual([]);
    clock.advance(1);
    await flush();
    expect(backend.calls).toEqual(['setDsp true 1 null', 'setVolume 0.5']);
    clock.advance(200);
    await flush();
    expect(backend.calls).toHaveLength(2);
  });

  it('sends the volume at once and the applied normalization gain without dirtying', async () => {
    const { clock, store, backend } = setup();
    store.hydrate(record());
    await flush();
    backend.calls = [];
    store.setVolume(1.7);
    expect(store.getState().volume).toBe(1);
    expect(backend.calls).toEqual(['setVolume 1']);
    clock.advance(40);
    await flush();
    backend.calls = [];
    const before = store.getState().revision;
    store.setAppliedNormalization({ gainDb: -6.5, source: 'album', cappedByPeak: false });
    store.setAppliedNormalization({ gainDb: -6.5, source: 'album', cappedByPeak: false });
    clock.advance(40);
    await flush();
    expect(backend.calls).toEqual(['setDsp true 1 -6.5', 'setVolume 1']);
    expect(store.getState().revision).toBe(before);
  });

  it('a backend without DSP gets nothing and reports unsupported', async () => {
    const clock = new ManualClock();
    const store = new MixerStore(clock);
    const backend = new FakeBackend(false);
    store.attach(backend);
    store.hydrate(record());
    store.setEnabled(false);
    clock.advance(100);
    await flush();
    expect(backend.calls).toEqual([]);
    expect(store.getState().supported).toBe(false);
  });

  it('setSelection neither dirties nor sends', async () => {
    const { clock, store, backend } = setup();
    store.hydrate(record());
    await flush();
    backend.calls = [];
    store.setSelection(2);
    clock.advance(100);
    await flush();
    expect(backend.calls).toEqual([]);
    expect(store.getState()).toMatchObject({ selectedBand: 2, dirty: false });
  });
});

describe('hydration', () => {
  it('takes a differing record, skips an equal one, and takes any record after a zone change', async () => {
    const { store, backend } = setup();
    store.hydrate(record());
    await flush();
    backend.calls = [];
    store.hydrate(record());
    await flush();
    expect(backend.calls).toEqual([]);

    store.hydrate(record({ volume: 0.25 }));
    await flush();
    expect(store.getState().volume).toBe(0.25);
    expect(backend.calls).toEqual(['setDsp true 1 null', 'setVolume 0.25']);

    store.zoneChanged();
    expect(store.getState()).toMatchObject({ chain: [], volume: 1, supported: true });
    backend.calls = [];
    store.hydrate(record({ volume: 0.25 }));
    await flush();
    expect(backend.calls).toEqual(['setDsp true 1 null', 'setVolume 0.25']);
  });

  it('ignores records while dirty and fills members a record leaves out', () => {
    const { store } = setup();
    store.hydrate({
      enabled: true,
      chain: [{ kind: 'eq', name: 'EQ', params: { bands: [{ kind: 'peak', freqHz: 100, gainDb: 2, q: 1 }] } }],
      volume: 0.8,
      normalization: { mode: 'track', preAmpDb: 1 },
    } as unknown as ZoneDspRecord);
    const node = store.getState().chain[0];
    expect(node.bypass).toBe(false);
    expect(node.params).toMatchObject({ crossfeedDb: -60, thresholdDb: -1, mono: false });
    expect(node.params.bands[0].enabled).toBe(true);

    store.setVolume(0.3);
    store.hydrate(record({ volume: 0.9 }));
    expect(store.getState().volume).toBe(0.3);
  });
});

describe('chain edits', () => {
  it.each([
    [
      'a ninth node is refused',
      (s: MixerStore) => {
        for (let i = 0; i < 9; i += 1) s.addNode('gain', `g${i}`);
      },
      (s: MixerStore) => expect(s.getState().chain).toHaveLength(8),
    ],
    [
      'moving outside the chain does nothing',
      (s: MixerStore) => {
        s.addNode('gain', 'a');
        s.addNode('eq', 'b');
        s.moveNode(0, 5);
      },
      (s: MixerStore) => expect(s.getState().chain.map((n) => n.name)).toEqual(['a', 'b']),
    ],
    [
      'moving reorders',
      (s: MixerStore) => {
        s.addNode('gain', 'a');
        s.addNode('eq', 'b');
        s.addNode('balance', 'c');
        s.moveNode(2, 0);
      },
      (s: MixerStore) => expect(s.getState().chain.map((n) => n.name)).toEqual(['c', 'a', 'b']),
    ],
    [
      'a new eq has six peaks and a new crossfeed its own levels',
      (s: MixerStore) => {
        s.addNode('eq', 'e');
        s.addNode('crossfeed', 'x');
      },
      (s: MixerStore) => {
        expect(s.getState().chain[0].params.bands).toEqual(defaultBands());
        expect(s.getState().chain[1].params).toMatchObject({ crossfeedDb: -6, crossfeedDelayMs: 0.6 });
      },
    ],
    [
      'a ninth band is cut off and extra members dropped',
      (s: MixerStore) => {
        s.addNode('eq', 'e');
        const many = Array.from({ length: 9 }, (_, i) => ({
          kind: 'peak' as const,
          freqHz: 100 * (i + 1),
          gainDb: 0,
          q: 1,
          enabled: true,
          extra: 1,
        }));
        s.setBands(0, many);
      },
      (s: MixerStore) => {
        const bands = s.getState().chain[0].params.bands;
        expect(bands).toHaveLength(8);
        expect(Object.keys(bands[0]).sort()).toEqual(['enabled', 'freqHz', 'gainDb', 'kind', 'q']);
      },
    ],
    [
      'an empty preset switches the master off, a full one on',
      (s: MixerStore) => {
        s.applyPreset('p1', [newNode('gain', 'g')]);
      },
      (s: MixerStore) => {
        expect(s.getState()).toMatchObject({ enabled: true, presetId: 'p1', dirty: true });
        s.applyPreset('p2', []);
        expect(s.getState()).toMatchObject({ enabled: false, presetId: 'p2' });
      },
    ],
  ])('%s', (_name, act, check) => {
    const { store } = setup();
    store.hydrate(record({ chain: [] }));
    act(store);
    check(store);
  });

  it('leaves presetId out of the save request when there is none', () => {
    const { store } = setup();
    store.hydrate(record());
    expect('presetId' in store.request()).toBe(false);
    store.applyPreset('p', []);
    expect(store.request().presetId).toBe('p');
  });
});

// A server that answers each PUT when the test says so.
function saving() {
  const clock = new ManualClock();
  const store = new MixerStore(clock);
  store.attach(new FakeBackend());
  const puts: Array<{ zone: string; body: ZoneDspRecord; ok: (r: ZoneDspRecord) => void; fail: (e: unknown) => void }> = [];
  const saver = new ZoneDspSaver(
    store,
    (zone, body) => new Promise((ok, fail) => puts.push({ zone, body: JSON.parse(JSON.stringify(body)), ok, fail })),
    clock,
  );
  const stop = saver.start();
  saver.selectZone('z1');
  store.hydrate(record());
  return { clock, store, saver, puts, stop };
}

describe('saving to the server', () => {
  it('saves once, 700 ms after the last change, and clears dirty on the answer', async () => {
    const { clock, store, puts } = saving();
    store.setVolume(0.4);
    clock.advance(500);
    store.setVolume(0.3);
    clock.advance(SAVE_MS - 1);
    expect(puts).toHaveLength(0);
    clock.advance(1);
    expect(puts).toHaveLength(1);
    expect(puts[0].body.volume).toBe(0.3);
    puts[0].ok({ ...puts[0].body });
    await flush();
    expect(store.getState().dirty).toBe(false);
  });

  it('an answer to an older state leaves dirty set and saves the newer state again', async () => {
    const { clock, store, puts } = saving();
    store.setVolume(0.4);
    clock.advance(SAVE_MS);
    expect(puts).toHaveLength(1);
    store.setVolume(0.2);
    clock.advance(SAVE_MS * 3);
    expect(puts).toHaveLength(1); // one save in flight at a time
    puts[0].ok({ ...puts[0].body });
    await flush();
    expect(store.getState()).toMatchObject({ dirty: true, volume: 0.2 });
    clock.advance(0);
    expect(puts).toHaveLength(2);
    expect(puts[1].body.volume).toBe(0.2);
    puts[1].ok({ ...puts[1].body });
    await flush();
    expect(store.getState()).toMatchObject({ dirty: false, volume: 0.2 });
  });

  it('a failed save keeps the changes, shows the error and saves again on retry', async () => {
    const { clock, store, puts } = saving();
    store.setEnabled(false);
    clock.advance(SAVE_MS);
    puts[0].fail(new Error(''));
    await flush();
    expect(store.getState()).toMatchObject({ dirty: true, error: 'save failed', enabled: false });
    clock.advance(SAVE_MS * 2);
    expect(puts).toHaveLength(1);
    store.retry();
    expect(store.getState().error).toBeNull();
    clock.advance(SAVE_MS);
    expect(puts).toHaveLength(2);
  });

  it('a zone change saves the old zone at once and ignores that answer', async () => {
    const { clock, store, saver, puts } = saving();
    store.setVolume(0.1);
    saver.selectZone('z2');
    expect(puts.map((p) => [p.zone, p.body.volume])).toEqual([['z1', 0.1]]);
    expect(store.getState()).toMatchObject({ dirty: false, chain: [], volume: 1 });
    puts[0].ok({ ...puts[0].body });
    await flush();
    expect(store.getState().volume).toBe(1);
    clock.advance(SAVE_MS * 2);
    expect(puts).toHaveLength(1);
  });
});
