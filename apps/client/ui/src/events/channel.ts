// The live event channel: one WebSocket to the server for as long as a user is
// signed in, reconnected with back-off after every close. It never sends; the
// topics it wants are named once, in the address.

import { storage } from '../storage';

export const TOPICS = [
  'scan.progress',
  'library.updated',
  'queue.updated',
  'playback.state.updated',
  'zone.updated',
  'endpoint.updated',
  'radio.updated',
  'power.off',
  'fs.updated',
] as const;

export const BACKOFF_MS = [500, 1000, 2000, 5000, 15000, 30000] as const;

export type ChannelStatus = 'open' | 'retrying' | 'offline';

export interface ServerEvent {
  topic: string;
  payload: unknown;
}

// n counts consecutive failures from 1.
export function backoffDelay(n: number): number {
  return BACKOFF_MS[Math.min(Math.max(n, 1), BACKOFF_MS.length) - 1];
}

export function eventAddress(base: string | undefined, token: string): string | undefined {
  if (!base) return undefined;
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return undefined;
  }
  url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
  url.pathname = `${url.pathname.replace(/\/+$/, '')}/api/v1/ws`;
  url.search = '';
  url.hash = '';
  // Commas stay literal: the server splits the list on them.
  return `${url.toString()}?token=${encodeURIComponent(token)}&topics=${TOPICS.join(',')}`;
}

// What the channel needs from its surroundings; tests give their own.
export interface ChannelEnv {
  openSocket: (address: string) => WebSocket;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
  warn: (...parts: unknown[]) => void;
}

const browserEnv: ChannelEnv = {
  openSocket: (address) => new WebSocket(address),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  warn: (...parts) => console.warn(...parts),
};

// Connects at once; the returned disposer ends every future attempt, cancels
// a pending one and closes an open socket.
export function connectEvents(
  onEvent: (event: ServerEvent) => void,
  onStatus: (status: ChannelStatus) => void,
  env: ChannelEnv = browserEnv,
): () => void {
  let disposed = false;
  let failures = 0;
  let socket: WebSocket | undefined;
  let timer: unknown;

  const attempt = () => {
    timer = undefined;
    if (disposed) return;
    const token = storage.token();
    const address = token ? eventAddress(storage.server(), token) : undefined;
    if (!address) {
      onStatus('offline');
      return;
    }
    const ws = env.openSocket(address);
    socket = ws;
    ws.onopen = () => {
      failures = 0;
      onStatus('open');
    };
    ws.onmessage = (message: MessageEvent) => {
      const text = typeof message.data === 'string' ? message.data : String(message.data);
      let parsed: unknown;
      try {
        parsed = JSON.parse(text);
      } catch {
        env.warn('событие не разобрано:', text.slice(0, 120));
        return;
      }
      if (parsed !== null && typeof parsed === 'object') {
        const { topic, payload } = parsed as { topic?: unknown; payload?: unknown };
        onEvent({ topic: typeof topic === 'string' ? topic : '', payload });
      }
    };
    // Errors are followed by a close; the close drives the retry.
    ws.onerror = () => {};
    ws.onclose = () => {
      if (socket === ws) socket = undefined;
      if (disposed) return;
      failures += 1;
      const delay = backoffDelay(failures);
      onStatus('retrying');
      timer = env.setTimer(attempt, delay);
    };
  };

  attempt();

  return () => {
    disposed = true;
    if (timer !== undefined) env.clearTimer(timer);
    timer = undefined;
    const open = socket;
    socket = undefined;
    if (open) {
      open.onclose = null;
      open.onmessage = null;
      open.onopen = null;
      open.close();
    }
  };
}
