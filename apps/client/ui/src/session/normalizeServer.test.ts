import { describe, expect, it } from 'vitest';
import { normalizeServer } from './normalizeServer';

describe('normalizeServer', () => {
  it.each([
    ['192.168.1.20:22050', 'http://192.168.1.20:22050'],
    ['192.168.1.20:22050/', 'http://192.168.1.20:22050'],
    ['  http://127.0.0.1:22050//  ', 'http://127.0.0.1:22050'],
    ['HTTPS://Music.Example', 'https://music.example'],
    ['https://music.example/corv/', 'https://music.example/corv'],
    ['localhost', 'http://localhost'],
    // an explicit default port stays as written
    ['http://nas:80', 'http://nas:80'],
    ['nas:80/', 'http://nas:80'],
    ['https://nas:443', 'https://nas:443'],
    ['[::1]:22050', 'http://[::1]:22050'],
  ])('%s -> %s', (input, want) => {
    expect(normalizeServer(input)).toBe(want);
  });

  it.each(['', '   ', '//host:1', 'ftp://host', 'file:///tmp/x', 'http://', 'http://host:99999'])('%j is refused', (input) => {
    expect(normalizeServer(input)).toBeUndefined();
  });
});
