// The page's own audio element as the player's backend (browser mode). The
// element fetches the stream itself, so an expired media token shows up as
// an element error or a failed seek: the address is then rebuilt with a fresh
// token and the position restored.

import { clamp01, type PlayerBackend, type StreamRange } from './types';

export interface StreamRenewal {
  needsRefresh(): boolean;
  renew(streamUrl: string): Promise<string | undefined>;
}

export class BrowserBackend implements PlayerBackend {
  private track: string | null = null;
  private url: string | null = null;
  private duration = 0;
  private lastTime = 0;
  // One renewal per failure: an error right after a renewal is final.
  private renewedSinceLoad = false;

  constructor(
    readonly audio: HTMLAudioElement,
    private readonly tokens: StreamRenewal,
  ) {
    audio.preload = 'auto';
    audio.addEventListener('loadedmetadata', () => {
      const d = audio.duration;
      this.duration = Number.isFinite(d) && d > 0 ? Math.round(d * 1000) : 0;
    });
    audio.addEventListener('playing', () => {
      this.renewedSinceLoad = false;
    });
    audio.addEventListener('error', () => {
      if (this.track === null || this.url === null || this.renewedSinceLoad) return;
      this.renewedSinceLoad = true;
      void this.reopen(this.lastTime, !audio.paused || audio.autoplay);
    });
  }

  private async reopen(ms: number, resume: boolean) {
    if (this.url === null) return;
    const asked = this.track;
    const fresh = await this.tokens.renew(this.url).catch(() => undefined);
    if (!fresh || asked !== this.track) return;
    this.url = fresh;
    const audio = this.audio;
    audio.src = fresh;
    audio.load();
    const restore = () => {
      audio.currentTime = ms / 1000;
    };
    if (audio.readyState >= 1) restore();
    else audio.addEventListener('loadedmetadata', restore, { once: true });
    if (resume) this.start();
  }

  private start() {
    const started = this.audio.play();
    // A start the page refuses (no user gesture yet) leaves the element paused.
    if (started && typeof started.catch === 'function') started.catch(() => undefined);
  }

  async load(url: string, trackId: string, _range: StreamRange) {
    this.track = trackId;
    this.url = url;
    this.duration = 0;
    this.lastTime = 0;
    this.renewedSinceLoad = false;
    this.audio.src = url;
    this.audio.load();
  }
  async play() {
    this.start();
  }
  async pause() {
    this.audio.pause();
  }
  async stop() {
    this.audio.pause();
    this.audio.removeAttribute('src');
    this.audio.load();
    this.track = null;
    this.url = null;
    this.duration = 0;
  }
  async seek(ms: number) {
    this.lastTime = ms;
    if (this.track !== null && this.tokens.needsRefresh()) {
      await this.reopen(ms, !this.audio.paused);
      return;
    }
    this.audio.currentTime = ms / 1000;
  }
  async positionMs() {
    const ms = Math.round(this.audio.currentTime * 1000);
    if (Number.isFinite(ms)) this.lastTime = ms;
    return ms;
  }
  durationMs() {
    return this.duration;
  }
  isEnded() {
    return this.track !== null && this.audio.ended;
  }
  async listOutputs() {
    return [];
  }
  async endpointInfo() {
    return undefined;
  }
  async setOutput() {}
  outputStatus() {
    return null;
  }
  endpointFailure() {
    return null;
  }
  async setVolume(value: number) {
    this.audio.volume = clamp01(value);
  }
  async setDsp() {}
  supportsDsp() {
    return false;
  }
  async poll() {
    return undefined;
  }
}
