import { describe, expect, it } from 'vitest';
import { outputChoice, outputStatus } from '../test/outputs';
import { PlayerCore, type PlaybackBody } from './core';
import type { AudioFormat } from '../api/types/outputs';
import type { EndpointIdentity, OutputChoice, OutputStatus, PlayerBackend, StreamRange } from './types';
import type { QueueView } from '../api/types/queue';

// A backend that records every call and plays whatever the test says.
class FakeBackend implements PlayerBackend {
  calls: string[] = [];
  position: number | undefined = 0;
  ended = false;
  duration = 0;
  failLoad = false;
  identity: EndpointIdentity | undefined;
  status: OutputStatus | null = null;
  loaded: { url: string; trackId: string; range: StreamRange } | undefined;

  async load(url: string, trackId: string, range: StreamRange) {
    this.calls.push(`load ${trackId}`);
    if (this.failLoad) throw new Error('error:load.refused');
    this.loaded = { url, trackId, range };
  }
  async play() {
    this.calls.push('play');
  }
  async pause() {
    this.calls.push('pause');
  }
  async stop() {
    this.calls.push('stop');
  }
  async seek(ms: number) {
    this.calls.push(`seek ${ms}`);
  }
  async positionMs() {
    return this.position;
  }
  durationMs() {
    return this.duration;
  }
  isEnded() {
    return this.ended;
  }
  async listOutputs() {
    return [];
  }
  async endpointInfo() {
    return this.identity;
  }
  refuseConfigure = false;
  async setOutput(choice: OutputChoice) {
    this.calls.push(`configure ${choice.output}`);
    if (this.refuseConfigure) throw new Error('endpoint.busy|');
  }
  outputStatus() {
    return this.status;
  }
  endpointFailure() {
    return null;
  }
  async setVolume() {}
  async setDsp() {}
  supportsDsp() {
    return false;
  }
  async poll() {
    return undefined;
  }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function view(status: 'playing' | 'paused' | 'stopped', positionMs = 0, current = 'i1'): QueueView {
  return {
    state: { currentItemId: current, positionMs, status, repeat: 'off', shuffle: false },
    items: [
      { id: 'i1', trackId: 't1', durationMs: 200_000 },
      { id: 'i2', trackId: 't2', durationMs: 100_000 },
    ],
  };
}

// The endpoint daemon's gapless pair: appended loads, and the item it renders.
class GaplessBackend extends FakeBackend {
  rendering: string | null = 't1';
  async append(url: string, trackId: string, range: StreamRange) {
    this.calls.push(`append ${trackId}`);
    this.loaded = { url, trackId, range };
  }
  renderingItem() {
    return this.rendering;
  }
}

function rig(pending: { choice?: OutputChoice } = {}, backend: FakeBackend = new FakeBackend(), renders?: () => boolean) {
  let clock = 1_000_000;
  const commands: PlaybackBody[] = [];
  const arrivals: Array<AudioFormat | null> = [];
  let tokenGate: Promise<void> = Promise.resolve();
  // What the server answers a command with (nothing by default).
  const server: { answer: (body: PlaybackBody) => QueueView | undefined } = { answer: () => undefined };
  const core = new PlayerCore({
    backend,
    now: () => clock,
    streamUrl: async (trackId) => {
      await tokenGate;
      return `http://127.0.0.1/api/v1/tracks/${trackId}/stream?mt=x`;
    },
    playback: async (body) => {
      commands.push(body);
      return server.answer(body);
    },
    registerEndpoint: async () => undefined,
    reportArrival: async (_id, format) => {
      arrivals.push(format);
    },
    commandFailed: () => 'failed',
    takePendingOutput: () => {
      const choice = pending.choice;
      pending.choice = undefined;
      return choice;
    },
    renders,
    onChange: () => undefined,
  });
  return {
    core,
    backend,
    commands,
    arrivals,
    server,
    advance: (ms: number) => {
      clock += ms;
    },
    holdToken: () => {
      let release = () => {};
      tokenGate = new Promise((resolve) => {
        release = resolve;
      });
      return () => release();
    },
  };
}

// Runs ticks 500 ms apart, with the backend's position moving in real time.
async function play(r: ReturnType<typeof rig>, ms: number) {
  for (let t = 0; t < ms; t += 500) {
    r.advance(500);
    r.backend.position = (r.backend.position ?? 0) + 500;
    await r.core.tick();
  }
}

describe('following the server', () => {
  it.each([
    { name: 'from the start, no seek', start: 0, expected: ['load t1', 'play'] },
    { name: 'from a stored position', start: 83_000, expected: ['load t1', 'seek 83000', 'play'] },
  ])('loads the current track $name', async ({ start, expected }) => {
    const r = rig();
    await r.core.setView(view('playing', start));
    expect(r.backend.calls).toEqual(expected);
    expect(r.core.snapshot().livePositionMs).toBe(start);
    expect(r.core.snapshot().durationMs).toBe(200_000);
  });

  it('does not reload a track already loaded; pause and play follow the status', async () => {
    const r = rig();
    await r.core.setView(view('playing'));
    await r.core.setView(view('paused'));
    await r.core.setView(view('playing'));
    expect(r.backend.calls).toEqual(['load t1', 'play', 'pause', 'play']);
  });

  it.each([
    { name: 'within 1.5 s of the local position', server: 11_400, seeks: [] as string[] },
    { name: 'a jump of 2 s by another client', server: 12_000, seeks: ['seek 12000'] },
    { name: 'a jump backwards', server: 3_000, seeks: ['seek 3000'] },
  ])('seeks only for a server position off by more than 1.5 s: $name', async ({ server, seeks }) => {
    const r = rig();
    await r.core.setView(view('playing'));
    r.backend.position = 10_000;
    await r.core.tick();
    r.backend.calls = [];
    await r.core.setView(view('playing', server));
    await flush();
    expect(r.backend.calls.filter((c) => c.startsWith('seek'))).toEqual(seeks);
  });

  it('never seeks to a position the player reported itself, whatever the drift', async () => {
    const r = rig();
    await r.core.setView(view('playing'));
    await play(r, 6000);
    const report = r.commands.find((c) => c.command === 'position');
    expect(report).toBeDefined();
    r.backend.position = 60_000; // the audio ran far ahead meanwhile
    await r.core.tick();
    r.backend.calls = [];
    await r.core.setView(view('playing', report!.positionMs as number));
    await flush();
    expect(r.backend.calls).toEqual(['play']);
  });

  it('no current item stops the backend and forgets the track', async () => {
    const r = rig();
    await r.core.setView(view('playing'));
    await r.core.setView(undefined);
    expect(r.backend.calls).toEqual(['load t1', 'play', 'stop']);
    expect(r.core.snapshot()).toMatchObject({ livePositionMs: 0, durationMs: 0 });
    await r.core.setView(view('playing'));
    expect(r.backend.calls.slice(3)).toEqual(['load t1', 'play']);
  });

  it('a failed load shows its reason and is tried again by the next change', async () => {
    const r = rig();
    r.backend.failLoad = true;
    await r.core.setView(view('paused'));
    expect(r.core.snapshot().loadError).toBe('error:load.refused');
    r.backend.failLoad = false;
    await r.core.setView(view('playing'));
    expect(r.backend.calls).toEqual(['load t1', 'load t1', 'play']);
    expect(r.core.snapshot().loadError).toBeNull();
  });

  it('waits for the outputs to be ready before loading', async () => {
    const r = rig();
    await r.core.setView(view('playing'), false);
    expect(r.backend.calls).toEqual([]);
    await r.core.setView(view('playing'), true);
    expect(r.backend.calls).toEqual(['load t1', 'play']);
  });

  it.each([
    { name: 'applies a held output choice just before the next load', refuse: false },
    { name: 'a refused held choice does not hold the track back', refuse: true },
  ])('$name', async ({ refuse }) => {
    const pending: { choice?: OutputChoice } = {};
    const r = rig(pending);
    r.backend.refuseConfigure = refuse;
    await r.core.setView(view('playing'));
    pending.choice = outputChoice({ output: 'USB DAC', mode: 'exclusive' });
    await r.core.setView(view('playing', 0, 'i2'));
    expect(r.backend.calls).toEqual(['load t1', 'play', 'configure USB DAC', 'load t2', 'play']);
    expect(r.core.snapshot().loadError).toBeNull();
  });

  it('two passes for the same track while its token is fetched load it once', async () => {
    const r = rig();
    const release = r.holdToken();
    const first = r.core.setView(view('playing'));
    const second = r.core.setView(view('playing', 500));
    release();
    await Promise.all([first, second]);
    expect(r.backend.calls.filter((c) => c.startsWith('load'))).toEqual(['load t1']);
  });
});

describe('the output status', () => {
  it("of the track before is not shown while another loads; the load's own answer shows at once", async () => {
    const r = rig();
    r.backend.status = outputStatus({ device: 'DAC', bitPerfect: true });
    await r.core.tick();
    expect(r.core.snapshot().output?.bitPerfect).toBe(true);
    // The load is answered when the test lets it, with the new track's status.
    let answer = () => {};
    const answered = new Promise<void>((resolve) => {
      answer = resolve;
    });
    r.backend.load = async (_url, trackId) => {
      r.backend.calls.push(`load ${trackId}`);
      await answered;
      r.backend.status = outputStatus({ device: 'DAC', bitPerfectReason: 'output.dithered' });
    };
    const following = r.core.setView(view('playing'));
    expect(r.core.snapshot().output).toBeNull();
    await flush();
    await r.core.tick();
    expect(r.core.snapshot().output).toBeNull();
    answer();
    await following;
    expect(r.core.snapshot().output?.bitPerfectReason).toBe('output.dithered');
  });
});

describe('the tick', () => {
  it('posts next once for an ended track, however many ticks see the end', async () => {
    const r = rig();
    await r.core.setView(view('playing'));
    r.backend.ended = true;
    for (let i = 0; i < 5; i += 1) {
      r.advance(500);
      await r.core.tick();
    }
    expect(r.commands.filter((c) => c.command === 'next')).toEqual([{ command: 'next', ended: true }]);
    // the next track starts: one more end gives one more next
    r.backend.ended = false;
    await r.core.setView(view('playing', 0, 'i2'));
    await r.core.tick();
    r.backend.ended = true;
    await r.core.tick();
    await r.core.tick();
    expect(r.commands.filter((c) => c.command === 'next')).toHaveLength(2);
  });

  it.each(['paused', 'stopped'] as const)('sends neither next nor positions while %s', async (status) => {
    const r = rig();
    await r.core.setView(view(status));
    await play(r, 12_000);
    r.backend.ended = true;
    await play(r, 2000);
    expect(r.commands).toEqual([]);
  });

  it('sends no next at start-up, before anything is loaded', async () => {
    const r = rig();
    r.backend.ended = true;
    await play(r, 3000);
    expect(r.commands).toEqual([]);
  });

  it('sends no next while the stream token of the current item is pending', async () => {
    const r = rig();
    r.backend.ended = true; // what the previous track left behind
    const release = r.holdToken();
    const pass = r.core.setView(view('playing'));
    await play(r, 3000);
    expect(r.commands).toEqual([]);
    r.backend.ended = false;
    release();
    await pass;
    await r.core.tick();
    expect(r.commands.filter((c) => c.command === 'next')).toEqual([]);
  });

  it('reports the position at most every 5 s and only after a move of more than 1 s', async () => {
    const r = rig();
    await r.core.setView(view('playing'));
    await play(r, 15_000);
    const positions = r.commands.filter((c) => c.command === 'position').map((c) => c.positionMs);
    expect(positions).toEqual([1500, 6500, 11_500]);
  });

  it('sends no report while the position stands still', async () => {
    const r = rig();
    await r.core.setView(view('playing', 40_000));
    r.backend.position = 40_500;
    for (let i = 0; i < 30; i += 1) {
      r.advance(500);
      await r.core.tick();
    }
    expect(r.commands).toEqual([]);
  });

  it('a user seek moves the next report at least 5 s later', async () => {
    const r = rig();
    await r.core.setView(view('playing'));
    await play(r, 6000); // report at 1.5 s, next due at 6.5 s
    r.commands.length = 0;
    await r.core.seek(90_000);
    r.backend.position = 90_000;
    expect(r.commands).toEqual([{ command: 'seek', positionMs: 90_000 }]);
    await play(r, 4500);
    expect(r.commands).toHaveLength(1);
    await play(r, 1000);
    expect(r.commands.at(-1)).toEqual({ command: 'position', positionMs: 95_000 });
  });

  it('takes the duration from the backend only when the item has none', async () => {
    const r = rig();
    const v = view('playing');
    v.items[0].durationMs = 0;
    await r.core.setView(v);
    r.backend.duration = 123_000;
    await r.core.tick();
    expect(r.core.snapshot().durationMs).toBe(123_000);
  });

  it('a tick whose position read fails sends nothing', async () => {
    const r = rig();
    await r.core.setView(view('playing'));
    r.backend.position = undefined;
    r.backend.ended = true;
    await play(r, 0);
    r.advance(6000);
    await r.core.tick();
    expect(r.commands).toEqual([]);
  });

  it('learns the local endpoint on a tick when start-up did not', async () => {
    const r = rig();
    await r.core.tick();
    expect(r.core.snapshot().localEndpointId).toBeNull();
    r.backend.identity = { endpointId: 'ep-1' };
    await r.core.tick();
    expect(r.core.snapshot().localEndpointId).toBe('ep-1');
  });
});

describe('the end of a track', () => {
  // The server's answer to the end: the item it makes current, playing at 0.
  const answering = (r: ReturnType<typeof rig>, current: string, shuffle = false, repeat: 'off' | 'one' = 'off') => {
    r.server.answer = (body) => {
      if (body.command !== 'next') return undefined;
      const v = view('playing', 0, current);
      v.state = { ...v.state, shuffle, repeat };
      v.items.push({ id: 'i3', trackId: 't3', durationMs: 150_000 });
      return v;
    };
  };

  it.each([
    { name: 'a long track, 2.5 s after the last report', ms: 9_000 },
    { name: 'a 1 s track that ended before any report', ms: 1_000 },
  ])('reports the position reached, then next as a natural end: $name', async ({ ms }) => {
    const r = rig();
    await r.core.setView(view('playing'));
    await play(r, ms);
    r.backend.ended = true;
    r.advance(500);
    await r.core.tick();
    const tail = r.commands.slice(-2);
    expect(tail).toEqual([
      { command: 'position', positionMs: ms },
      { command: 'next', ended: true },
    ]);
  });

  it('repeat one: the ended track is loaded anew from the start, and ends again later', async () => {
    const r = rig();
    answering(r, 'i1', false, 'one');
    await r.core.setView(view('playing'));
    await play(r, 2_000);
    r.backend.ended = true;
    r.backend.calls = [];
    r.advance(500);
    await r.core.tick();
    expect(r.backend.calls).toEqual(['load t1', 'play']);
    r.backend.ended = false;
    r.backend.position = 0;
    await play(r, 1_000);
    r.backend.ended = true;
    r.advance(500);
    await r.core.tick();
    expect(r.commands.filter((c) => c.command === 'next')).toHaveLength(2);
  });

  it('shuffle: plays the item the server picked, not the next in stored order', async () => {
    const r = rig();
    answering(r, 'i3', true);
    const v = view('playing');
    v.state.shuffle = true;
    await r.core.setView(v);
    r.backend.ended = true;
    r.backend.calls = [];
    r.advance(500);
    await r.core.tick();
    expect(r.backend.calls).toEqual(['load t3', 'play']);
  });

  it('plays nothing of the ended track while the server has not answered the end', async () => {
    const r = rig();
    await r.core.setView(view('playing'));
    r.backend.ended = true;
    r.advance(500);
    await r.core.tick();
    r.backend.calls = [];
    // the answer of the final report arrives first: same item, same position
    await r.core.setView(view('playing', 500));
    expect(r.backend.calls).toEqual([]);
  });
});

describe('arrival reports', () => {
  const pcm = (rate: number) =>
    outputStatus({ arrival: { sampleFormat: 'pcm', rate, bits: 24, channels: 2 }, device: 'dac', bitPerfect: true });

  it('go nowhere until the endpoint is known, then at once and every 5 s', async () => {
    const r = rig();
    await play(r, 2000);
    expect(r.arrivals).toEqual([]);
    r.core.setLocalEndpoint({ endpointId: 'ep-1' });
    r.backend.status = pcm(44_100);
    await play(r, 12_000);
    expect(r.arrivals).toHaveLength(3); // at 0, 5 and 10 s
    expect(r.arrivals[0]).toMatchObject({ rate: 44_100 });
  });

  it('start anew when the arriving format changes', async () => {
    const r = rig();
    r.core.setLocalEndpoint({ endpointId: 'ep-1' });
    r.backend.status = pcm(44_100);
    await play(r, 3000); // one report at the first tick
    r.backend.status = pcm(96_000);
    await play(r, 500); // the change reports at once
    await play(r, 4000);
    expect(r.arrivals.map((a) => a?.rate)).toEqual([44_100, 96_000]);
    await play(r, 1000);
    expect(r.arrivals.map((a) => a?.rate)).toEqual([44_100, 96_000, 96_000]);
  });

  it('report null when nothing arrives', async () => {
    const r = rig();
    r.core.setLocalEndpoint({ endpointId: 'ep-1' });
    await r.core.tick();
    expect(r.arrivals).toEqual([null]);
  });
});

describe('commands', () => {
  it('a failed command shows its worded error, a later success clears it', async () => {
    let fail = true;
    const core = new PlayerCore({
      backend: new FakeBackend(),
      now: () => 0,
      streamUrl: async () => undefined,
      playback: async () => {
        if (fail) throw new Error('zone.not_found');
      },
      registerEndpoint: async () => undefined,
      reportArrival: async () => undefined,
      commandFailed: (error) => `worded ${(error as Error).message}`,
      onChange: () => undefined,
    });
    await core.command({ command: 'play' });
    expect(core.snapshot().commandError).toBe('worded zone.not_found');
    fail = false;
    await core.command({ command: 'play' });
    expect(core.snapshot().commandError).toBeNull();
  });
});

describe('gapless', () => {
  it('queues the next item 10 s before the end and moves the server when the device reaches it', async () => {
    const r = rig({}, new GaplessBackend());
    const backend = r.backend as GaplessBackend;
    const answers: QueueView[] = [];
    await r.core.setView(view('playing'));
    expect(backend.calls).toEqual(['load t1', 'play']);
    backend.position = 185_000;
    await play(r, 4000);
    expect(backend.calls).not.toContain('append t2');
    await play(r, 2000);
    expect(backend.calls.filter((c) => c === 'append t2')).toHaveLength(1);
    // Ticks go on; the join has not been heard: nothing more.
    await play(r, 2000);
    expect(backend.calls.filter((c) => c.startsWith('append'))).toHaveLength(1);
    expect(r.commands.some((c) => c.command === 'next')).toBe(false);
    // The device renders the second item: the server moves there once and
    // the track is not loaded again.
    backend.rendering = 't2';
    backend.position = 300;
    answers.push(view('playing', 0, 'i2'));
    await r.core.tick();
    await r.core.tick();
    expect(r.commands.filter((c) => c.command === 'next')).toEqual([{ command: 'next', ended: true }]);
    await r.core.setView(answers[0]);
    expect(backend.calls.filter((c) => c.startsWith('load'))).toEqual(['load t1']);
  });

  it.each([
    ['shuffle', { shuffle: true, repeat: 'off' }],
    ['repeat one', { shuffle: false, repeat: 'one' }],
    ['the last item', { shuffle: false, repeat: 'off', current: 'i2' }],
  ] as const)('queues nothing with %s: the next item follows the end as before', async (_name, how) => {
    const r = rig({}, new GaplessBackend());
    const v = view('playing', 0, 'current' in how ? how.current : 'i1');
    v.state = { ...v.state, shuffle: how.shuffle, repeat: how.repeat };
    await r.core.setView(v);
    r.backend.position = (v.items.find((i) => i.id === v.state.currentItemId)?.durationMs ?? 0) - 5000;
    await play(r, 2000);
    expect(r.backend.calls.some((c) => c.startsWith('append'))).toBe(false);
  });

  it("each load carries its item's normalisation gain, so that it holds from the first sample", async () => {
    const r = rig({}, new GaplessBackend());
    const backend = r.backend as GaplessBackend;
    const v = view('playing');
    v.items = [
      { ...v.items[0], normalization: { gainDb: -3.5, source: 'track', cappedByPeak: false } },
      { ...v.items[1], normalization: { gainDb: -7, source: 'album', cappedByPeak: false } },
    ];
    await r.core.setView(v);
    expect(backend.loaded?.range.gainDb).toBe(-3.5);
    backend.position = 195_000;
    await play(r, 1000);
    expect(backend.calls).toContain('append t2');
    expect(backend.loaded?.trackId).toBe('t2');
    expect(backend.loaded?.range.gainDb).toBe(-7);
  });

  it('a load of another track forgets what was queued', async () => {
    const r = rig({}, new GaplessBackend());
    const backend = r.backend as GaplessBackend;
    await r.core.setView(view('playing'));
    backend.position = 195_000;
    await play(r, 1000);
    expect(backend.calls).toContain('append t2');
    // The user picks the second item before the join: it is loaded plainly.
    await r.core.setView(view('playing', 0, 'i2'));
    backend.rendering = 't2';
    await r.core.tick();
    expect(r.commands.some((c) => c.command === 'next')).toBe(false);
  });
});

describe('a window that does not render the zone', () => {
  it('loads nothing and reports nothing while its clock runs; once it renders it plays from the server’s position', async () => {
    let renders = false;
    const r = rig({}, new FakeBackend(), () => renders);
    await r.core.setView(view('playing', 30_000));
    await play(r, 10_000);
    expect(r.backend.calls).toEqual([]);
    expect(r.commands).toEqual([]);
    expect(r.core.snapshot()).toMatchObject({ durationMs: 200_000, livePositionMs: 40_000 });
    renders = true;
    await r.core.renderingChanged();
    expect(r.backend.calls).toEqual(['load t1', 'seek 30000', 'play']);
  });

  it('stops what it played when another window takes the zone', async () => {
    let renders = true;
    const r = rig({}, new FakeBackend(), () => renders);
    await r.core.setView(view('playing'));
    expect(r.backend.calls).toEqual(['load t1', 'play']);
    renders = false;
    await r.core.renderingChanged();
    expect(r.backend.calls).toEqual(['load t1', 'play', 'stop']);
    await play(r, 6000);
    expect(r.commands).toEqual([]);
  });
});
