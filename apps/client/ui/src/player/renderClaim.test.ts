import { describe, expect, it } from 'vitest';
import { RenderClaim, type ClaimChannel } from './renderClaim';

// The windows of one browser, joined as a broadcast channel joins them: a
// note reaches every window but its sender.
function browser() {
  const windows: Array<(note: { window: string; zone: string }) => void> = [];
  const open = (id: string) => {
    let mine: (note: { window: string; zone: string }) => void = () => {};
    const channel: ClaimChannel = {
      post: (note) => windows.forEach((deliver) => deliver !== mine && deliver(note)),
      listen: (receive) => {
        mine = receive;
        windows.push(receive);
      },
    };
    return new RenderClaim(channel, id);
  };
  return { open };
}

describe('which window renders a zone', () => {
  it('none at first; the window that starts playback renders, and the others stop', () => {
    const { open } = browser();
    const a = open('a');
    const b = open('b');
    expect(a.renders('local') || b.renders('local')).toBe(false);
    let told = 0;
    a.subscribe(() => (told += 1));
    a.claim('local');
    expect(a.renders('local')).toBe(true);
    expect(b.renders('local')).toBe(false);
    b.claim('local');
    expect(b.renders('local')).toBe(true);
    expect(a.renders('local')).toBe(false);
    expect(told).toBe(2);
  });

  it('a claim of another zone leaves the rendering window alone', () => {
    const { open } = browser();
    const a = open('a');
    const b = open('b');
    a.claim('local');
    b.claim('kitchen');
    expect(a.renders('local')).toBe(true);
    expect(b.renders('kitchen')).toBe(true);
  });
});
