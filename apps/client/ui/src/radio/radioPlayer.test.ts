import { describe, expect, it } from 'vitest';
import { ApiError } from '../api/client';
import { RADIO_IDLE, RadioPlayer } from './radioPlayer';
import { radioReason } from './reason';

// An audio element that records what it was told and fires the events a
// browser would when the test says so.
class FakeAudio extends EventTarget {
  src = '';
  paused = true;
  volume = 1;
  preload = 'auto';
  loads = 0;
  refuse = false;
  load() {
    this.loads += 1;
  }
  async play() {
    if (this.refuse) throw new DOMException('refused', 'NotAllowedError');
    this.paused = false;
  }
  pause() {
    this.paused = true;
    this.dispatchEvent(new Event('pause'));
  }
  removeAttribute(name: string) {
    if (name === 'src') this.src = '';
  }
  fire(type: string) {
    this.dispatchEvent(new Event(type));
  }
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

function setup() {
  const audio = new FakeAudio();
  const asks: Array<{ uuid: string; answer: ReturnType<typeof deferred<string | undefined>> }> = [];
  const player = new RadioPlayer({
    radioUrl: (uuid) => {
      const answer = deferred<string | undefined>();
      asks.push({ uuid, answer });
      return answer.promise;
    },
    createAudio: () => audio as unknown as HTMLAudioElement,
  });
  return { audio, asks, player };
}

const A = { stationUuid: 'a', name: 'Alpha', codec: 'MP3', bitrate: 128 };
const B = { stationUuid: 'b', name: 'Bravo' };
const flush = () => new Promise((ok) => setTimeout(ok, 0));

describe('radio player', () => {
  it('a later choice wins even when the earlier address arrives last', async () => {
    const { audio, asks, player } = setup();
    const first = player.play(A);
    const second = player.play(B);
    asks[1].answer.resolve('http://s/api/v1/radio/b/stream?mt=2');
    await second;
    asks[0].answer.resolve('http://s/api/v1/radio/a/stream?mt=1');
    await first;
    expect(audio.src).toBe('http://s/api/v1/radio/b/stream?mt=2');
    expect(player.snapshot().station).toBe(B);
  });

  it('starts with loading, then follows the element’s events', async () => {
    const { audio, asks, player } = setup();
    const started = player.play(A);
    expect(player.snapshot()).toMatchObject({ station: A, loading: true, playing: false, error: '' });
    asks[0].answer.resolve('http://s/stream');
    await started;
    expect(audio.preload).toBe('none');
    expect(audio.loads).toBe(1);
    const steps: Array<[string, Partial<typeof RADIO_IDLE>]> = [
      ['playing', { playing: true, loading: false, error: '' }],
      ['waiting', { playing: true, loading: true }],
      ['playing', { playing: true, loading: false }],
      ['error', { playing: false, loading: false, error: 'radio.error.stream' }],
    ];
    for (const [event, want] of steps) {
      audio.fire(event);
      expect(player.snapshot(), event).toMatchObject(want);
    }
  });

  it.each([
    {
      name: 'no server address',
      answer: undefined as string | undefined,
      refuse: false,
      want: { loading: false, error: 'radio.error.noServer' },
    },
    { name: 'a refused start that left the element paused', answer: 'http://s/x', refuse: true, want: { loading: false, playing: false } },
  ])('$name', async ({ answer, refuse, want }) => {
    const { audio, asks, player } = setup();
    audio.refuse = refuse;
    const started = player.play(A);
    asks[0].answer.resolve(answer);
    await started;
    expect(player.snapshot()).toMatchObject(want);
  });

  it('a media token that cannot be issued leaves the station loading', async () => {
    const { asks, player } = setup();
    const started = player.play(A);
    asks[0].answer.reject(new Error('no token'));
    await started;
    expect(player.snapshot()).toMatchObject({ station: A, loading: true });
  });

  it('pause voids a pending start; resume asks for a fresh address', async () => {
    const { audio, asks, player } = setup();
    const started = player.play(A);
    player.pause();
    asks[0].answer.resolve('http://s/old');
    await started;
    expect(audio.src).toBe('');
    player.resume();
    await flush();
    expect(asks).toHaveLength(2);
    asks[1].answer.resolve('http://s/new');
    await flush();
    expect(audio.src).toBe('http://s/new');
  });

  it('toggle pauses while playing and resumes otherwise', async () => {
    const { audio, asks, player } = setup();
    const started = player.play(A);
    asks[0].answer.resolve('http://s/1');
    await started;
    audio.fire('playing');
    player.toggle();
    expect(audio.paused).toBe(true);
    expect(player.snapshot().playing).toBe(false);
    player.toggle();
    expect(asks).toHaveLength(2);
  });

  it('stop drops the connection and returns to the initial state, volume 1 included', async () => {
    const { audio, asks, player } = setup();
    const started = player.play(A);
    asks[0].answer.resolve('http://s/1');
    await started;
    player.setVolume(0.4);
    audio.fire('playing');
    player.stop();
    expect(audio.src).toBe('');
    expect(audio.loads).toBe(2);
    expect(player.snapshot()).toEqual(RADIO_IDLE);
    expect(player.getStation()).toBeNull();
  });

  it.each([
    [1.7, 1],
    [-0.2, 0],
    [0.25, 0.25],
    [Number.NaN, 0],
  ])('volume %s is kept as %s', async (value, want) => {
    const { audio, asks, player } = setup();
    const started = player.play(A);
    asks[0].answer.resolve('http://s/1');
    await started;
    player.setVolume(value);
    expect(player.snapshot().volume).toBe(want);
    expect(audio.volume).toBe(want);
  });
});

describe('why a station does not play', () => {
  it('keeps the proxy’s refusal asked after the element failed, for the station still loaded only', async () => {
    const audio = new FakeAudio();
    const asked: string[] = [];
    const refusal = new ApiError({ code: 'radio.url_rejected', message: 'Внутренний адрес станции запрещён', status: 400 });
    const player = new RadioPlayer({
      radioUrl: async (uuid) => `http://s/${uuid}`,
      createAudio: () => audio as unknown as HTMLAudioElement,
      refusal: async (uuid) => {
        asked.push(uuid);
        return refusal;
      },
    });
    await player.play(A);
    audio.fire('error');
    await flush();
    expect(asked).toEqual(['a']);
    expect(player.snapshot()).toMatchObject({ playing: false, error: 'radio.error.stream', refusal });
    // A new start forgets it.
    const next = player.play(B);
    expect(player.snapshot().refusal).toBeNull();
    await next;
  });

  const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
  const said = (e: unknown) => `said ${(e as ApiError).code}`;
  it.each([
    [
      'an internal address',
      new ApiError({ code: 'radio.url_rejected', message: 'Внутренний адрес станции запрещён' }),
      'radio.reason.internal',
    ],
    [
      'no connection',
      new ApiError({ code: 'radio.upstream_unavailable', message: 'станция не открыла поток' }),
      'radio.reason.noConnection',
    ],
    [
      'a status of the station',
      new ApiError({ code: 'radio.upstream_unavailable', message: 'Станция отказала в открытии потока', details: { status: 403 } }),
      'radio.reason.status {"status":403}',
    ],
    [
      'any other refusal',
      new ApiError({ code: 'radio.station_not_found', message: 'Станции нет в каталоге' }),
      'said radio.station_not_found',
    ],
    ['no refusal', null, 'radio.error.stream'],
  ])('words %s', (_name, refusal, want) => {
    expect(radioReason({ error: 'radio.error.stream', refusal }, t, said)).toBe(want);
  });
});
