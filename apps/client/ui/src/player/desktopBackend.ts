// The local endpoint daemon as the player's backend (desktop mode), driven
// through the client's commands. Every request is one `send`; its reply is
// the endpoint's status and becomes `last`.

import {
  clamp01,
  outputStatusOf,
  type EndpointIdentity,
  type EndpointStatus,
  type OutputChoice,
  type PlayerBackend,
  type StreamRange,
} from './types';
import type { OutputInfo } from '../api/types/outputs';
import type { StreamRenewal } from './browserBackend';

export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export const IDLE_STATUS: EndpointStatus = {
  positionMs: 0,
  accurate: false,
  state: 'idle',
  bitPerfect: false,
  bitPerfectReason: null,
  outputMode: 'shared',
  outputDsd: null,
  outputDegraded: [],
  device: null,
  actualFormat: null,
  fallbackReason: null,
  dspLatencyFrames: 0,
  levels: null,
  spectrum: null,
  outputCadence: null,
  dsdBypass: false,
  graphHeld: false,
  hardwareVolumeDb: null,
};

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class DesktopBackend implements PlayerBackend {
  last: EndpointStatus = IDLE_STATUS;
  private itemId: string | null = null;
  private loadedUrl: string | null = null;
  private failure: string | null = null;
  private volumeMode = 'software';
  // Until the endpoint has answered once, `last` is a placeholder, not a
  // status to show.
  private heard = false;
  // An idle endpoint means a track ended only once it played the loaded one;
  // before that it is a fresh start or a load still on its way.
  private playedLoaded = false;

  constructor(
    private readonly invoke: Invoke,
    private readonly tokens: StreamRenewal,
  ) {}

  private async call<T>(command: string, args?: Record<string, unknown>): Promise<T> {
    try {
      const answer = (await this.invoke(command, args)) as T;
      this.failure = null;
      return answer;
    } catch (error) {
      this.failure = failureText(error);
      throw error;
    }
  }

  private async send(request: { cmd: string } & Record<string, unknown>): Promise<EndpointStatus> {
    const status = await this.call<EndpointStatus>('send', { request });
    this.last = status;
    this.heard = true;
    if (status.state === 'playing' && this.itemId !== null) this.playedLoaded = true;
    if (typeof status.state === 'string' && status.state.startsWith('error')) throw new Error(status.state);
    return status;
  }

  async load(url: string, trackId: string, range: StreamRange) {
    this.itemId = trackId;
    this.loadedUrl = url;
    this.playedLoaded = false;
    try {
      await this.send({ cmd: 'load', streamUrl: url, itemId: trackId, ...range });
    } catch (error) {
      this.itemId = null;
      this.loadedUrl = null;
      throw error;
    }
  }
  // Queued behind the item playing; the endpoint joins the two without a gap.
  async append(url: string, trackId: string, range: StreamRange) {
    const status = await this.send({ cmd: 'load', streamUrl: url, itemId: trackId, ...range, append: true });
    this.itemId = trackId;
    this.loadedUrl = url;
    // The first had ended already: the endpoint took it as a plain load.
    if (status.state === 'buffering') await this.send({ cmd: 'play' });
  }
  renderingItem() {
    return this.last.itemId ?? null;
  }
  async play() {
    await this.send({ cmd: 'play' });
  }
  async pause() {
    await this.send({ cmd: 'pause' });
  }
  async stop() {
    this.itemId = null;
    this.loadedUrl = null;
    this.playedLoaded = false;
    await this.send({ cmd: 'stop' });
  }
  async seek(ms: number) {
    await this.send({ cmd: 'seek', positionMs: Math.round(ms) });
  }
  async positionMs() {
    if (this.loadedUrl !== null && this.itemId !== null && this.tokens.needsRefresh()) {
      const item = this.itemId;
      const fresh = await this.tokens.renew(this.loadedUrl);
      if (fresh && this.itemId === item) {
        this.loadedUrl = fresh;
        await this.send({ cmd: 'renewStream', streamUrl: fresh, itemId: item });
      }
    }
    const status = await this.send({ cmd: 'ping' });
    return status.positionMs;
  }
  durationMs() {
    return 0;
  }
  isEnded() {
    const state = this.last.state;
    return this.itemId !== null && this.playedLoaded && (state === 'idle' || state.startsWith('error'));
  }
  async listOutputs() {
    return (await this.call<OutputInfo[]>('list_outputs')) ?? [];
  }
  async endpointInfo() {
    return (await this.call<EndpointIdentity>('endpoint_info')) ?? undefined;
  }
  async setOutput(choice: OutputChoice) {
    if (typeof choice.volumeMode === 'string') this.volumeMode = choice.volumeMode;
    await this.send({ ...choice, cmd: 'configure' });
  }
  outputStatus() {
    return this.heard ? outputStatusOf(this.last) : null;
  }
  endpointFailure() {
    return this.failure;
  }
  async setVolume(value: number) {
    await this.send({ cmd: 'setVolume', value: clamp01(value), volumeMode: this.volumeMode });
  }
  async setDsp(enabled: boolean, chain: unknown, normalizationDb: number | null) {
    await this.send({ cmd: 'setDsp', enabled, chain, normalizationDb });
  }
  supportsDsp() {
    return true;
  }
  async poll() {
    await this.send({ cmd: 'ping' });
    return this.last;
  }
  async releaseOutput() {
    await this.send({ cmd: 'releaseOutput' });
  }
}
