import { describe, expect, it } from 'vitest';
import { outputChoice } from '../test/outputs';
import { BrowserBackend } from './browserBackend';
import { DesktopBackend, IDLE_STATUS } from './desktopBackend';
import type { EndpointStatus } from './types';

const range = { startOffsetMs: null, endOffsetMs: null, startFrame: null, frames: null };

function desktop(states: string[], renewal = { due: false, fresh: 'http://h/s?mt=new' as string | undefined }) {
  const sent: Array<Record<string, unknown>> = [];
  let next = 0;
  const backend = new DesktopBackend(
    async (command, args) => {
      if (command !== 'send') throw new Error('endpoint.busy|');
      const request = (args as { request: Record<string, unknown> }).request;
      sent.push(request);
      const state = states[Math.min(next, states.length - 1)];
      next += 1;
      return { ...IDLE_STATUS, state, positionMs: 1000 * next } satisfies EndpointStatus;
    },
    { needsRefresh: () => renewal.due, renew: async () => renewal.fresh },
  );
  return { backend, sent };
}

describe('the desktop backend', () => {
  it.each([
    { name: 'idle before the loaded track played', states: ['idle', 'idle', 'idle'], ended: false },
    { name: 'playing, then idle', states: ['idle', 'playing', 'idle'], ended: true },
    { name: 'still playing', states: ['idle', 'playing', 'playing'], ended: false },
    { name: 'buffering, then idle (never played)', states: ['buffering', 'buffering', 'idle'], ended: false },
  ])('reports an end only after playing the loaded track: $name', async ({ states, ended }) => {
    const { backend } = desktop(states);
    await backend.load('http://h/s?mt=a', 't1', range);
    await backend.positionMs();
    await backend.positionMs();
    expect(backend.isEnded()).toBe(ended);
  });

  it('nothing loaded is never an end, even when the endpoint idles', async () => {
    const { backend } = desktop(['playing', 'idle']);
    await backend.positionMs();
    await backend.positionMs();
    expect(backend.isEnded()).toBe(false);
  });

  it('an error status fails the request; a failed load forgets the stream', async () => {
    const { backend, sent } = desktop(['error:decoder.no_audio_track', 'idle']);
    await expect(backend.load('http://h/s?mt=a', 't1', range)).rejects.toThrow('error:decoder.no_audio_track');
    await backend.positionMs();
    expect(backend.isEnded()).toBe(false);
    expect(sent[0]).toEqual({ cmd: 'load', streamUrl: 'http://h/s?mt=a', itemId: 't1', ...range });
  });

  it.each([
    { name: 'behind the item playing', states: ['playing', 'playing'], sent: ['load'] },
    {
      name: 'after the first ended: taken as a plain load, so played',
      states: ['playing', 'buffering', 'playing'],
      sent: ['load', 'play'],
    },
  ])('queues an appended item $name', async ({ states, sent: expected }) => {
    const { backend, sent } = desktop(states);
    await backend.load('http://h/a?mt=a', 't1', range);
    await backend.append?.('http://h/b?mt=b', 't2', range);
    expect(sent.slice(1).map((r) => r.cmd)).toEqual(expected);
    expect(sent[1]).toEqual({ cmd: 'load', streamUrl: 'http://h/b?mt=b', itemId: 't2', ...range, append: true });
  });

  it('renews the stream before the ping when the token is due', async () => {
    const renewal = { due: false, fresh: 'http://h/s?mt=new' as string | undefined };
    const { backend, sent } = desktop(['playing'], renewal);
    await backend.load('http://h/s?mt=old', 't1', range);
    await backend.positionMs();
    renewal.due = true;
    await backend.positionMs();
    expect(sent.map((r) => r.cmd)).toEqual(['load', 'ping', 'renewStream', 'ping']);
    expect(sent[2]).toEqual({ cmd: 'renewStream', streamUrl: 'http://h/s?mt=new', itemId: 't1' });
  });

  it('a refused call is the endpoint failure until a call succeeds; no status before the first reply', async () => {
    const { backend } = desktop(['idle']);
    await expect(backend.listOutputs()).rejects.toThrow();
    expect(backend.endpointFailure()).toBe('endpoint.busy|');
    expect(backend.outputStatus()).toBeNull();
    await backend.positionMs();
    expect(backend.endpointFailure()).toBeNull();
    expect(backend.outputStatus()).toMatchObject({ outputMode: 'shared', device: null });
  });

  it.each([
    { state: 'underrun', waiting: true },
    { state: 'playing', waiting: false },
  ])('tells that the endpoint waits for data: $state', async ({ state, waiting }) => {
    const { backend } = desktop([state]);
    await backend.positionMs();
    expect(backend.outputStatus()?.waitingForData).toBe(waiting);
  });

  it('sends the volume clamped with the mode of the last configuration', async () => {
    const { backend, sent } = desktop(['idle']);
    await backend.setVolume(1.7);
    await backend.setOutput(outputChoice({ output: 'dac', mode: 'exclusive', volumeMode: 'hardware' }));
    await backend.setVolume(-1);
    expect(sent.filter((r) => r.cmd === 'setVolume')).toEqual([
      { cmd: 'setVolume', value: 1, volumeMode: 'software' },
      { cmd: 'setVolume', value: 0, volumeMode: 'hardware' },
    ]);
  });
});

describe('the browser backend', () => {
  it('an element error reopens the stream with a fresh token at the last position', async () => {
    const audio = document.createElement('audio');
    audio.load = () => undefined;
    audio.play = async () => undefined;
    const renewed: string[] = [];
    const backend = new BrowserBackend(audio, {
      needsRefresh: () => false,
      renew: async (url) => {
        renewed.push(url);
        return 'http://h/s?mt=fresh';
      },
    });
    await backend.load('http://h/s?mt=old', 't1', range);
    await backend.seek(42_000);
    audio.dispatchEvent(new Event('error'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(renewed).toEqual(['http://h/s?mt=old']);
    expect(audio.src).toBe('http://h/s?mt=fresh');
    // a second error before it played again is left alone
    audio.dispatchEvent(new Event('error'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(renewed).toHaveLength(1);
  });

  it('is ended only with a track loaded', async () => {
    const audio = document.createElement('audio');
    audio.load = () => undefined;
    Object.defineProperty(audio, 'ended', { value: true });
    const backend = new BrowserBackend(audio, { needsRefresh: () => false, renew: async () => undefined });
    expect(backend.isEnded()).toBe(false);
    await backend.load('http://h/s?mt=a', 't1', range);
    expect(backend.isEnded()).toBe(true);
  });
});
