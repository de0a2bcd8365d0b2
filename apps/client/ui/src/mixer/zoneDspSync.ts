// Keeps the mixer store and the selected zone's record on the server in step:
// one save 700 ms after the last change, at most one save in flight, the old
// zone's edits saved at once on a zone change.

import { realClock, type Clock } from './clock';
import type { MixerStore } from './mixerStore';
import type { ZoneDspRecord } from '../api/types/dsp';

export const SAVE_MS = 700;

export type SaveZoneDsp = (zone: string, request: ZoneDspRecord) => Promise<ZoneDspRecord>;

const failureText = (error: unknown) => {
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return text || 'save failed';
};

export class ZoneDspSaver {
  private zone: string | null = null;
  private timer: unknown = null;
  private inFlight = false;
  private lastChangeAt = 0;
  private seenRevision: number;

  constructor(
    private readonly store: MixerStore,
    private readonly put: SaveZoneDsp,
    private readonly clock: Clock = realClock,
  ) {
    this.seenRevision = store.getState().revision;
  }

  // Watches the store's changes until the returned stop is called.
  start(): () => void {
    this.seenRevision = this.store.getState().revision;
    const unsubscribe = this.store.subscribe(() => this.changed());
    return () => {
      unsubscribe();
      this.clearTimer();
    };
  }

  private clearTimer() {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private changed() {
    const s = this.store.getState();
    if (s.revision === this.seenRevision) return;
    this.seenRevision = s.revision;
    this.lastChangeAt = this.clock.now();
    if (s.dirty && !this.inFlight) this.wait(SAVE_MS);
  }

  private wait(ms: number) {
    this.clearTimer();
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.save();
    }, ms);
  }

  selectZone(zone: string) {
    if (zone === this.zone) return;
    const previous = this.zone;
    if (previous !== null && this.store.getState().dirty) {
      // Its answer is for a zone no longer shown: nothing to do with it.
      this.put(previous, this.store.request()).catch(() => undefined);
    }
    this.clearTimer();
    this.zone = zone;
    this.store.zoneChanged();
    this.seenRevision = this.store.getState().revision;
  }

  private save() {
    const zone = this.zone;
    const state = this.store.getState();
    if (zone === null || !state.dirty || this.inFlight) return;
    this.inFlight = true;
    const revision = state.revision;
    this.put(zone, this.store.request()).then(
      (answer) => this.settled(zone, revision, () => this.store.markSaved(answer)),
      (error) => this.settled(zone, revision, () => this.store.markError(failureText(error))),
    );
  }

  // The answer stands only for the state that was sent: a change made while
  // the save was on its way is saved once more instead.
  private settled(zone: string, revision: number, take: () => void) {
    this.inFlight = false;
    if (zone !== this.zone) return;
    const s = this.store.getState();
    if (!s.dirty) return;
    if (s.revision === revision) {
      take();
      return;
    }
    this.wait(Math.max(0, this.lastChangeAt + SAVE_MS - this.clock.now()));
  }
}
