import { beforeEach, describe, expect, it } from 'vitest';
import { storage } from '../storage';
import { connectEvents, eventAddress, type ChannelEnv, type ChannelStatus, type ServerEvent } from './channel';

// A socket the test opens, fails and feeds by hand, and a clock of timers
// that only run when the test advances them.
class FakeSocket {
  onopen: ((e: Event) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onclose: ((e: CloseEvent) => void) | null = null;
  closed = false;
  constructor(readonly address: string) {}
  open() {
    this.onopen?.(new Event('open'));
  }
  send(data: string) {
    this.onmessage?.(new MessageEvent('message', { data }));
  }
  fail() {
    this.onerror?.(new Event('error'));
    this.onclose?.(new CloseEvent('close'));
  }
  close() {
    this.closed = true;
  }
}

function harness() {
  const sockets: FakeSocket[] = [];
  const timers: Array<{ run: () => void; ms: number; cancelled: boolean }> = [];
  const warnings: unknown[][] = [];
  const env: ChannelEnv = {
    openSocket: (address) => {
      const s = new FakeSocket(address);
      sockets.push(s);
      return s as unknown as WebSocket;
    },
    setTimer: (run, ms) => {
      const t = { run, ms, cancelled: false };
      timers.push(t);
      return t;
    },
    clearTimer: (t) => {
      (t as { cancelled: boolean }).cancelled = true;
    },
    warn: (...parts) => warnings.push(parts),
  };
  const events: ServerEvent[] = [];
  const statuses: ChannelStatus[] = [];
  const fire = () => {
    const t = timers.at(-1);
    if (t && !t.cancelled) t.run();
  };
  return { env, sockets, timers, warnings, events, statuses, fire };
}

beforeEach(() => {
  storage.setServer('http://127.0.0.1:22050');
  storage.setToken('tok');
});

describe('address', () => {
  it.each([
    ['http://127.0.0.1:22050', 'ws://127.0.0.1:22050/api/v1/ws'],
    ['https://music.example:8443', 'wss://music.example:8443/api/v1/ws'],
    ['http://host/base//', 'ws://host/base/api/v1/ws'],
  ])('%s', (base, start) => {
    expect(eventAddress(base, 'a.b-c')).toBe(
      `${start}?token=a.b-c&topics=scan.progress,library.updated,queue.updated,playback.state.updated,zone.updated,endpoint.updated,radio.updated,power.off,fs.updated`,
    );
  });

  it('no server, no address', () => {
    expect(eventAddress(undefined, 't')).toBeUndefined();
  });
});

describe('reconnection', () => {
  it('a server that refuses every connection is retried after 0.5, 1, 2, 5, 15, 30, 30 s; an open resets the series', () => {
    const h = harness();
    connectEvents(
      (e) => h.events.push(e),
      (s) => h.statuses.push(s),
      h.env,
    );
    for (let i = 0; i < 7; i++) {
      h.sockets.at(-1)!.fail();
      h.fire();
    }
    expect(h.timers.map((t) => t.ms)).toEqual([500, 1000, 2000, 5000, 15000, 30000, 30000]);
    h.sockets.at(-1)!.open();
    h.sockets.at(-1)!.fail();
    expect(h.timers.at(-1)!.ms).toBe(500);
    expect(h.statuses.slice(-2)).toEqual(['open', 'retrying']);
  });

  it('disposing cancels a pending attempt and closes an open socket', () => {
    const h = harness();
    const dispose = connectEvents(
      () => {},
      (s) => h.statuses.push(s),
      h.env,
    );
    h.sockets[0].fail();
    dispose();
    expect(h.timers[0].cancelled).toBe(true);
    h.timers[0].run(); // a timer that fires anyway finds the channel disposed
    expect(h.sockets).toHaveLength(1);

    const h2 = harness();
    const dispose2 = connectEvents(
      () => {},
      () => {},
      h2.env,
    );
    h2.sockets[0].open();
    dispose2();
    expect(h2.sockets[0].closed).toBe(true);
    expect(h2.timers).toHaveLength(0);
  });

  it('with no stored token the status is offline at once and no socket opens', () => {
    storage.setToken(undefined);
    const h = harness();
    connectEvents(
      () => {},
      (s) => h.statuses.push(s),
      h.env,
    );
    expect(h.statuses).toEqual(['offline']);
    expect(h.sockets).toHaveLength(0);
    expect(h.timers).toHaveLength(0);
  });

  it('a token removed while retrying ends in offline without further attempts', () => {
    const h = harness();
    connectEvents(
      () => {},
      (s) => h.statuses.push(s),
      h.env,
    );
    h.sockets[0].fail();
    storage.setToken(undefined);
    h.fire();
    expect(h.statuses).toEqual(['retrying', 'offline']);
    expect(h.sockets).toHaveLength(1);
  });
});

describe('messages', () => {
  it('parsed events reach the handler; text that is not JSON is logged with at most 120 characters', () => {
    const h = harness();
    connectEvents(
      (e) => h.events.push(e),
      () => {},
      h.env,
    );
    const s = h.sockets[0];
    s.open();
    s.send(JSON.stringify({ seq: 3, ts: 'x', topic: 'queue.updated', payload: { zoneId: 'local' } }));
    const junk = `{not json ${'x'.repeat(300)}`;
    s.send(junk);
    s.send(JSON.stringify({ seq: 4, topic: 'fs.updated', payload: null }));
    expect(h.events).toEqual([
      { topic: 'queue.updated', payload: { zoneId: 'local' } },
      { topic: 'fs.updated', payload: null },
    ]);
    expect(h.warnings).toEqual([['событие не разобрано:', junk.slice(0, 120)]]);
    expect(s.closed).toBe(false);
  });
});
