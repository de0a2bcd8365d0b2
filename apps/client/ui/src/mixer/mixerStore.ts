// The selected zone's DSP chain, volume and normalization as every mixer
// screen edits it. Each change reaches the local endpoint at the end of a
// 40 ms window; saving to the server is the synchronisation's job
// (zoneDspSync.ts), which watches `dirty` and `revision`.

import { realClock, type Clock } from './clock';
import { copyBand, DEFAULT_PARAMS, MAX_BANDS, MAX_NODES, newNode } from './dsp';
import {
  type DspNode,
  type DspParams,
  type EqBand,
  type NodeKind,
  type NormalizationMode,
  type NormalizationSetting,
  type ZoneDspRecord,
} from '../api/types/dsp';

export const APPLY_MS = 40;

export interface AppliedNormalization {
  gainDb: number;
  source: string;
  cappedByPeak: boolean;
}

export interface MixerState {
  enabled: boolean;
  presetId: string | null;
  chain: DspNode[];
  volume: number;
  normalization: NormalizationSetting;
  applied: AppliedNormalization | null;
  dirty: boolean;
  revision: number;
  error: string | null;
  supported: boolean;
  selectedBand: number | null;
}

export interface DspBackend {
  supportsDsp(): boolean;
  setDsp(enabled: boolean, chain: unknown, normalizationDb: number | null): Promise<void>;
  setVolume(value: number): Promise<void>;
}

export const INITIAL_STATE: MixerState = {
  enabled: false,
  presetId: null,
  chain: [],
  volume: 1,
  normalization: { mode: 'off', preAmpDb: 0 },
  applied: null,
  dirty: false,
  revision: 0,
  error: null,
  supported: false,
  selectedBand: null,
};

const num = (value: unknown, fallback: number) => (typeof value === 'number' ? value : fallback);

// Records from the server or another client may leave members out; the UI
// always holds every member, so edits and comparisons see one shape.
type RawBand = Omit<EqBand, 'enabled'> & { enabled?: boolean };
type RawNode = Partial<Omit<DspNode, 'params'>> & { params?: Partial<Omit<DspParams, 'bands'>> & { bands?: RawBand[] } };

export function normalizeNode(raw: RawNode): DspNode {
  const p: NonNullable<RawNode['params']> = raw.params ?? {};
  return {
    kind: raw.kind as NodeKind,
    name: raw.name ?? '',
    bypass: raw.bypass ?? false,
    params: {
      gainDb: num(p.gainDb, DEFAULT_PARAMS.gainDb),
      bands: (p.bands ?? []).map((b) => copyBand({ ...b, enabled: b.enabled ?? true })),
      panDb: num(p.panDb, DEFAULT_PARAMS.panDb),
      mono: p.mono ?? false,
      thresholdDb: num(p.thresholdDb, DEFAULT_PARAMS.thresholdDb),
      attackMs: num(p.attackMs, DEFAULT_PARAMS.attackMs),
      releaseMs: num(p.releaseMs, DEFAULT_PARAMS.releaseMs),
      crossfeedDb: num(p.crossfeedDb, DEFAULT_PARAMS.crossfeedDb),
      crossfeedDelayMs: num(p.crossfeedDelayMs, DEFAULT_PARAMS.crossfeedDelayMs),
    },
  };
}

function fromRecord(record: ZoneDspRecord) {
  return {
    enabled: Boolean(record.enabled),
    presetId: record.presetId ?? null,
    chain: (record.chain ?? []).map(normalizeNode),
    volume: num(record.volume, 1),
    normalization: {
      mode: (record.normalization?.mode ?? 'off') as NormalizationMode,
      preAmpDb: num(record.normalization?.preAmpDb, 0),
    },
  };
}

type Listener = () => void;

export class MixerStore {
  private state: MixerState = INITIAL_STATE;
  private backend: DspBackend | null = null;
  private applyTimer: unknown = null;
  // Until the zone's record is read nothing goes to the endpoint: the initial
  // state would set it to full volume with an empty chain.
  private awaiting = true;
  private listeners = new Set<Listener>();

  constructor(private readonly clock: Clock = realClock) {}

  getState = (): MixerState => this.state;

  subscribe = (listener: Listener) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  awaitingRecord(): boolean {
    return this.awaiting;
  }

  private notify() {
    for (const listener of [...this.listeners]) listener();
  }

  private set(patch: Partial<MixerState>) {
    this.state = { ...this.state, ...patch };
    this.notify();
  }

  // Every edit: merged, counted, dirty, announced, applied within 40 ms.
  private change(patch: Partial<MixerState>) {
    this.state = { ...this.state, ...patch, revision: this.state.revision + 1, dirty: true };
    this.notify();
    this.scheduleApply();
  }

  private scheduleApply() {
    if (this.applyTimer !== null) return;
    this.applyTimer = this.clock.setTimeout(() => {
      this.applyTimer = null;
      this.apply();
    }, APPLY_MS);
  }

  private apply() {
    const backend = this.backend;
    if (!backend || !backend.supportsDsp() || this.awaiting) return;
    const s = this.state;
    backend
      .setDsp(s.enabled, s.chain, s.applied ? s.applied.gainDb : null)
      .then(() => backend.setVolume(this.state.volume))
      .catch(() => undefined);
  }

  attach(backend: DspBackend | null) {
    this.backend = backend;
    this.set({ supported: backend ? backend.supportsDsp() : false });
    if (backend?.supportsDsp()) this.apply();
  }

  zoneChanged() {
    if (this.applyTimer !== null) this.clock.clearTimeout(this.applyTimer);
    this.applyTimer = null;
    this.awaiting = true;
    this.set({ ...INITIAL_STATE, supported: this.state.supported });
  }

  hydrate(record: ZoneDspRecord) {
    if (this.state.dirty) return;
    const next = fromRecord(record);
    const s = this.state;
    const equal =
      !this.awaiting &&
      s.enabled === next.enabled &&
      s.presetId === next.presetId &&
      s.volume === next.volume &&
      s.normalization.mode === next.normalization.mode &&
      s.normalization.preAmpDb === next.normalization.preAmpDb &&
      JSON.stringify(s.chain) === JSON.stringify(next.chain);
    this.awaiting = false;
    if (equal) return;
    this.state = { ...this.state, ...next, dirty: false, error: null };
    this.apply();
    this.notify();
  }

  setEnabled(on: boolean) {
    this.change({ enabled: on });
  }

  setVolume(value: number) {
    const volume = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
    this.change({ volume });
    const backend = this.backend;
    if (backend && !this.awaiting) backend.setVolume(volume).catch(() => undefined);
  }

  private withNode(index: number, edit: (node: DspNode) => DspNode) {
    const chain = this.state.chain;
    if (index < 0 || index >= chain.length) return;
    this.change({ chain: chain.map((node, i) => (i === index ? edit(node) : node)) });
  }

  setBypass(index: number, on: boolean) {
    this.withNode(index, (node) => ({ ...node, bypass: on }));
  }

  moveNode(from: number, to: number) {
    const chain = [...this.state.chain];
    if (from < 0 || from >= chain.length || to < 0 || to >= chain.length) return;
    const [node] = chain.splice(from, 1);
    chain.splice(to, 0, node);
    this.change({ chain });
  }

  addNode(kind: NodeKind, name: string) {
    if (this.state.chain.length >= MAX_NODES) return;
    this.change({ chain: [...this.state.chain, newNode(kind, name)] });
  }

  removeNode(index: number) {
    if (index < 0 || index >= this.state.chain.length) return;
    this.change({ chain: this.state.chain.filter((_, i) => i !== index) });
  }

  patchNode(index: number, members: Partial<Pick<DspNode, 'name' | 'bypass'>>) {
    this.withNode(index, (node) => ({ ...node, ...members }));
  }

  patchParams(index: number, members: Partial<DspParams>) {
    this.withNode(index, (node) => ({ ...node, params: { ...node.params, ...members } }));
  }

  setBands(index: number, bands: EqBand[]) {
    this.patchParams(index, { bands: bands.slice(0, MAX_BANDS).map(copyBand) });
  }

  private bandsOf(index: number): EqBand[] | undefined {
    return this.state.chain[index]?.params.bands;
  }

  setBand(index: number, band: number, members: Partial<EqBand>) {
    const bands = this.bandsOf(index);
    if (!bands || band < 0 || band >= bands.length) return;
    this.setBands(
      index,
      bands.map((b, i) => (i === band ? { ...b, ...members } : b)),
    );
  }

  addBand(index: number, band: EqBand) {
    const bands = this.bandsOf(index);
    if (!bands) return;
    this.setBands(index, [...bands, band]);
  }

  removeBand(index: number, band: number) {
    const bands = this.bandsOf(index);
    if (!bands || band < 0 || band >= bands.length) return;
    this.setBands(
      index,
      bands.filter((_, i) => i !== band),
    );
  }

  setSelection(band: number | null) {
    this.set({ selectedBand: band });
  }

  setNormalizationMode(mode: NormalizationMode) {
    this.change({ normalization: { ...this.state.normalization, mode } });
  }

  setNormalizationPreAmp(db: number) {
    this.change({ normalization: { ...this.state.normalization, preAmpDb: db } });
  }

  setAppliedNormalization(record: AppliedNormalization | null | undefined) {
    const next = record ?? null;
    if ((next?.gainDb ?? null) === (this.state.applied?.gainDb ?? null)) return;
    this.set({ applied: next });
    this.scheduleApply();
  }

  setChain(chain: DspNode[]) {
    this.change({ chain: chain.map(normalizeNode) });
  }

  applyPreset(id: string, chain: DspNode[]) {
    this.change({ chain: chain.map(normalizeNode), presetId: id, enabled: chain.length > 0 });
  }

  markSaved(record: ZoneDspRecord) {
    const wasAwaiting = this.awaiting;
    this.awaiting = false;
    this.set({ ...fromRecord(record), dirty: false, error: null });
    // The endpoint has this chain already, unless it never got one.
    if (wasAwaiting) this.apply();
  }

  markError(text: string) {
    this.set({ error: text });
  }

  retry() {
    this.set({ error: null, revision: this.state.revision + 1, dirty: true });
  }

  request(): ZoneDspRecord {
    const s = this.state;
    return {
      enabled: s.enabled,
      chain: s.chain,
      ...(s.presetId !== null ? { presetId: s.presetId } : {}),
      volume: s.volume,
      normalization: s.normalization,
    };
  }
}

// One per page; it outlives sign-outs.
export const mixerStore = new MixerStore();
