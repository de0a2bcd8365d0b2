// The player's logic without React: following the server's queue view with
// the local audio, and the 500 ms tick that reports back what the audio did.
// Time comes from the injected clock so both can be driven step by step.

import { EMPTY_STATE, type EndpointIdentity, type OutputChoice, type OutputStatus, type PlayerBackend } from './types';
import type { AudioFormat } from '../api/types/outputs';
import type { ItemQuality, QueueItem, QueueView } from '../api/types/queue';

export const TICK_MS = 500;
export const REPORT_EVERY_MS = 5000;
export const REPORT_MIN_MOVE_MS = 1000;
export const SEEK_DRIFT_MS = 1500;
export const ARRIVAL_EVERY_MS = 5000;
// The next item is queued behind the current one this long before its end.
export const APPEND_BEFORE_END_MS = 10_000;

export type PlaybackBody = { command: string } & Record<string, unknown>;

export interface CoreDeps {
  backend: PlayerBackend;
  now: () => number;
  streamUrl: (trackId: string, quality: ItemQuality | null | undefined) => Promise<string | undefined>;
  // One POST of the playback route for the zone followed.
  playback: (body: PlaybackBody) => Promise<unknown>;
  registerEndpoint: (identity: EndpointIdentity) => Promise<unknown>;
  reportArrival: (endpointId: string, format: AudioFormat | null) => Promise<unknown>;
  // A command failed: the queue view is read again and the failure worded.
  commandFailed: (error: unknown) => string;
  // Applies and drops a pending output choice before a load, if any.
  takePendingOutput?: () => OutputChoice | undefined;
  // False while another window renders the zone: this one then shows the
  // server's state and plays nothing (always true when not given).
  renders?: () => boolean;
  onChange: () => void;
}

export interface CoreSnapshot {
  livePositionMs: number;
  durationMs: number;
  loadError: string | null;
  commandError: string | null;
  output: OutputStatus | null;
  endpointError: string | null;
  localEndpointId: string | null;
}

export const IDLE_SNAPSHOT: CoreSnapshot = {
  livePositionMs: 0,
  durationMs: 0,
  loadError: null,
  commandError: null,
  output: null,
  endpointError: null,
  localEndpointId: null,
};

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

const formatKey = (format: AudioFormat | null | undefined) =>
  format ? [format.sampleFormat, format.rate, format.bits, format.channels].join('/') : '';

export function currentItem(view: QueueView | undefined): QueueItem | null {
  const id = view?.state.currentItemId;
  if (!view || !id) return null;
  return view.items.find((item) => item.id === id) ?? null;
}

// The item a step forward takes from the current one when the stored order
// decides it, the first again after the last under repeat all; none when
// that is the current item itself. None under shuffle: the server picks
// that item only as it steps.
export function upcomingItem(view: QueueView | undefined): QueueItem | null {
  const current = currentItem(view);
  if (!view || !current || view.state.shuffle) return null;
  const at = view.items.findIndex((item) => item.id === current.id);
  const next = view.items[at + 1] ?? (view.state.repeat === 'all' ? view.items[0] : null);
  return next !== current ? next : null;
}

function isQueueView(value: unknown): value is QueueView {
  const v = value as QueueView | null | undefined;
  return typeof v === 'object' && v !== null && Array.isArray(v.items) && typeof v.state === 'object' && v.state !== null;
}

export class PlayerCore {
  private view: QueueView | undefined;
  private outputsReady = true;
  private followKey: string | undefined;

  private loadedTrack: string | null = null;
  // The item queued on the backend behind the loaded one, for a gapless join.
  private appended: { itemId: string; trackId: string } | null = null;
  private appending = false;
  private loading = 0;
  // Passes loading another track than the endpoint's: its status is of the
  // track before and is not shown until that pass is done.
  private switching = 0;
  private lastReportAt = Number.NEGATIVE_INFINITY;
  private lastPosition = 0;
  private endReported = false;
  private ticking = false;

  private arrivalAt = Number.NEGATIVE_INFINITY;
  private arrivalKey: string | undefined;

  private snap: CoreSnapshot = IDLE_SNAPSHOT;
  // Where a remote window's clock starts: the server's position and when
  // the view with it arrived.
  private anchor: { positionMs: number; at: number; playing: boolean } | null = null;

  constructor(private readonly deps: CoreDeps) {}

  snapshot(): CoreSnapshot {
    return this.snap;
  }

  private update(patch: Partial<CoreSnapshot>) {
    let changed = false;
    for (const [key, value] of Object.entries(patch) as [keyof CoreSnapshot, unknown][]) {
      if (this.snap[key] !== value) changed = true;
    }
    if (!changed) return;
    this.snap = { ...this.snap, ...patch };
    this.deps.onChange();
  }

  private get state() {
    return this.view?.state ?? EMPTY_STATE;
  }

  setLocalEndpoint(identity: EndpointIdentity) {
    this.update({ localEndpointId: identity.endpointId });
    this.deps.registerEndpoint(identity).catch(() => undefined);
  }

  // The endpoint's status as the backend last heard it.
  noteOutput() {
    const output = this.switching > 0 ? null : this.deps.backend.outputStatus();
    this.update({ output, endpointError: this.deps.backend.endpointFailure() });
  }

  setEndpointError(text: string | null) {
    this.update({ endpointError: text });
  }

  // The view the player follows (undefined while the zone's view is not read).
  // A pass runs only when something it looks at changed.
  setView(view: QueueView | undefined, outputsReady = this.outputsReady): Promise<void> {
    this.view = view;
    this.outputsReady = outputsReady;
    const s = this.state;
    const key = JSON.stringify([s.currentItemId, s.status, s.positionMs, outputsReady]);
    if (key === this.followKey) return Promise.resolve();
    this.followKey = key;
    if (!outputsReady) return Promise.resolve();
    return this.follow();
  }

  private rendering(): boolean {
    return this.deps.renders?.() ?? true;
  }

  // The window took or lost the rendering: the view is followed afresh.
  renderingChanged(): Promise<void> {
    this.followKey = undefined;
    return this.setView(this.view, this.outputsReady);
  }

  async follow(): Promise<void> {
    const item = currentItem(this.view);
    const switching = item !== null && this.loadedTrack !== item.trackId;
    if (switching && ++this.switching === 1) this.update({ output: null });
    try {
      await this.followSteps();
    } finally {
      if (switching) {
        this.switching -= 1;
        this.noteOutput();
      }
    }
  }

  private async followSteps(): Promise<void> {
    const { backend } = this.deps;
    const state = this.state;
    const item = currentItem(this.view);
    if (item && !this.rendering()) {
      this.anchor = { positionMs: state.positionMs, at: this.deps.now(), playing: state.status === 'playing' };
      this.update({ durationMs: item.durationMs ?? 0, livePositionMs: state.positionMs, loadError: null });
      if (this.loadedTrack !== null) {
        this.loadedTrack = null;
        this.appended = null;
        await backend.stop().catch(() => undefined);
      }
      return;
    }
    this.anchor = null;
    if (!item) {
      this.loadedTrack = null;
      this.update({ livePositionMs: 0, durationMs: 0, loadError: null });
      await backend.stop().catch(() => undefined);
      return;
    }
    this.update({ durationMs: item.durationMs ?? 0 });
    const trackId = item.trackId;
    try {
      if (this.loadedTrack !== trackId) {
        this.loading += 1;
        let url: string | undefined;
        try {
          url = await this.deps.streamUrl(trackId, item.quality);
        } finally {
          this.loading -= 1;
        }
        if (this.loadedTrack === trackId) return;
        // A newer view may have moved on while the token was fetched.
        if (currentItem(this.view)?.trackId !== trackId) return;
        this.loadedTrack = trackId;
        this.appended = null;
        if (url) {
          // A refused configure does not hold the track back.
          const pending = this.deps.takePendingOutput?.();
          if (pending) {
            await backend.setOutput(pending).catch(() => undefined);
            this.noteOutput();
          }
          const start = state.positionMs;
          this.lastPosition = start;
          // Until the load is answered the backend still shows the end of
          // what it played before: no tick may take that for this track's end.
          this.loading += 1;
          try {
            this.endReported = false;
            await backend.load(url, trackId, {
              startOffsetMs: item.startOffsetMs ?? null,
              endOffsetMs: item.endOffsetMs ?? null,
              startFrame: item.startFrame ?? null,
              frames: item.frames ?? null,
              gainDb: item.normalization?.gainDb ?? null,
            });
            if (start > 0) await backend.seek(start);
          } finally {
            this.loading -= 1;
          }
          this.update({ livePositionMs: start });
        }
      } else if (
        state.status === 'playing' &&
        state.positionMs !== this.lastPosition &&
        Math.abs(state.positionMs - this.snap.livePositionMs) > SEEK_DRIFT_MS
      ) {
        this.lastPosition = state.positionMs;
        void backend.seek(state.positionMs).catch(() => undefined);
      }
      // The end is reported and the server has not moved on yet.
      if (this.endReported && backend.isEnded()) return;
      const latest = this.state.status;
      if (latest === 'playing') await backend.play();
      else await backend.pause();
      this.update({ loadError: null });
    } catch (error) {
      if (this.loadedTrack === trackId) this.loadedTrack = null;
      this.update({ loadError: message(error) });
    }
  }

  async tick(): Promise<void> {
    if (this.ticking) return;
    this.ticking = true;
    try {
      await this.tickSteps();
    } catch {
      // the next tick starts afresh
    } finally {
      this.ticking = false;
    }
  }

  private async tickSteps() {
    const { backend } = this.deps;
    if (!this.rendering()) {
      // A remote reports nothing; its clock runs from the server's position.
      const anchor = this.anchor;
      if (anchor?.playing) {
        const run = anchor.positionMs + this.deps.now() - anchor.at;
        this.update({ livePositionMs: this.snap.durationMs > 0 ? Math.min(run, this.snap.durationMs) : run });
      }
      return;
    }
    let position: number | undefined;
    try {
      position = await backend.positionMs();
    } catch {
      position = undefined;
    }
    this.noteOutput();
    this.arrival();
    if (position === undefined || !Number.isFinite(position)) return;

    if (this.snap.localEndpointId === null) {
      const identity = await backend.endpointInfo().catch(() => undefined);
      if (identity) this.setLocalEndpoint(identity);
    }
    this.update({ livePositionMs: position });
    const reported = backend.durationMs();
    if (this.snap.durationMs === 0 && reported > 0) this.update({ durationMs: reported });

    if (this.state.status !== 'playing') return;
    // While a stream address is still being made (a token on its way) nothing
    // that plays belongs to the current item.
    if (this.loading > 0 || this.loadedTrack === null) return;
    if (await this.followJoin(position)) return;
    if (backend.isEnded()) {
      if (!this.endReported) {
        this.endReported = true;
        // The last report lags the end by up to its interval, and a short
        // track may end before its first: the position reached goes first.
        this.lastReportAt = this.deps.now();
        this.lastPosition = position;
        await this.command({ command: 'position', positionMs: position });
        // ended: the server restarts the item under repeat one and counts
        // it as heard to its end; with shuffle it picks what comes next.
        const answer = await this.command({ command: 'next', ended: true });
        // The ended stream is loaded anew whatever the answer names, the
        // same track included (repeat one, a one-item queue wrapping).
        if (isQueueView(answer) && currentItem(answer)) {
          this.loadedTrack = null;
          this.followKey = undefined;
          await this.setView(answer, this.outputsReady);
        }
      }
      return;
    }
    this.endReported = false;
    const now = this.deps.now();
    if (now - this.lastReportAt >= REPORT_EVERY_MS && Math.abs(position - this.lastPosition) > REPORT_MIN_MOVE_MS) {
      this.lastReportAt = now;
      this.lastPosition = position;
      await this.command({ command: 'position', positionMs: position });
    }
  }

  // The item the end of the current one leads to, when known ahead: none
  // under repeat one (the item starts again) or for the same track.
  private nextItem(): QueueItem | null {
    if (this.view?.state.repeat === 'one') return null;
    const next = upcomingItem(this.view);
    return next && next.trackId !== currentItem(this.view)?.trackId ? next : null;
  }

  // Gapless: near the end the next item is queued on the backend; once the
  // device renders it the server's current item moves there, and the track,
  // already playing, is not loaded again. True when the join was taken.
  private async followJoin(position: number): Promise<boolean> {
    const { backend } = this.deps;
    if (!backend.append || !backend.renderingItem) return false;
    if (this.appended && backend.renderingItem() === this.appended.trackId) {
      const joined = this.appended;
      this.appended = null;
      this.loadedTrack = joined.trackId;
      this.endReported = false;
      this.lastReportAt = this.deps.now();
      this.lastPosition = 0;
      const answer = await this.command({ command: 'next', ended: true });
      if (isQueueView(answer)) {
        // The server went elsewhere (the queue changed meanwhile): that is loaded.
        if (currentItem(answer)?.trackId !== joined.trackId) this.loadedTrack = null;
        this.followKey = undefined;
        await this.setView(answer, this.outputsReady);
      }
      return true;
    }
    const left = this.snap.durationMs - position;
    if (this.appended || this.appending || this.snap.durationMs <= 0 || left > APPEND_BEFORE_END_MS) return false;
    const next = this.nextItem();
    if (!next) return false;
    this.appending = true;
    try {
      const url = await this.deps.streamUrl(next.trackId, next.quality);
      if (!url || this.nextItem()?.id !== next.id) return false;
      await backend.append(url, next.trackId, {
        startOffsetMs: next.startOffsetMs ?? null,
        endOffsetMs: next.endOffsetMs ?? null,
        startFrame: next.startFrame ?? null,
        frames: next.frames ?? null,
        gainDb: next.normalization?.gainDb ?? null,
      });
      this.appended = { itemId: next.id, trackId: next.trackId };
    } catch {
      // Not queued: the track follows after the end as before.
    } finally {
      this.appending = false;
    }
    return false;
  }

  // At once when the endpoint becomes known or its arriving format changes,
  // then every five seconds.
  private arrival() {
    const endpointId = this.snap.localEndpointId;
    if (endpointId === null) return;
    const format = this.snap.output?.arrival ?? null;
    const key = formatKey(format);
    const now = this.deps.now();
    if (key !== this.arrivalKey || now - this.arrivalAt >= ARRIVAL_EVERY_MS) {
      this.arrivalKey = key;
      this.arrivalAt = now;
      this.deps.reportArrival(endpointId, format).catch(() => undefined);
    }
  }

  // The server's answer, or undefined when the command failed.
  async command(body: PlaybackBody): Promise<unknown> {
    try {
      const answer = await this.deps.playback(body);
      this.update({ commandError: null });
      return answer;
    } catch (error) {
      this.update({ commandError: this.deps.commandFailed(error) });
      return undefined;
    }
  }

  async seek(ms: number): Promise<void> {
    this.update({ livePositionMs: ms });
    this.lastReportAt = this.deps.now();
    this.lastPosition = ms;
    void this.deps.backend.seek(ms).catch(() => undefined);
    await this.command({ command: 'seek', positionMs: ms });
  }
}
