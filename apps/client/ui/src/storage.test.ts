import { describe, expect, it, vi } from 'vitest';
import { KEYS, storage } from './storage';

const raw = (key: string) => window.localStorage.getItem(key);

describe('typed getters apply defaults and allowed values', () => {
  it.each([
    { key: KEYS.theme, stored: null, read: () => storage.theme(), want: 'dark' },
    { key: KEYS.theme, stored: 'light', read: () => storage.theme(), want: 'dark' },
    { key: KEYS.theme, stored: 'amber', read: () => storage.theme(), want: 'amber' },
    { key: KEYS.language, stored: 'de', read: () => storage.language(), want: undefined },
    { key: KEYS.language, stored: 'zh-Hans', read: () => storage.language(), want: 'zh-Hans' },
    { key: KEYS.zone, stored: null, read: () => storage.zone(), want: 'local' },
    { key: KEYS.zone, stored: 'kitchen', read: () => storage.zone(), want: 'kitchen' },
    { key: KEYS.showMissing, stored: null, read: () => storage.showMissing(), want: false },
    { key: KEYS.showMissing, stored: 'true', read: () => storage.showMissing(), want: false },
    { key: KEYS.showMissing, stored: '1', read: () => storage.showMissing(), want: true },
    { key: KEYS.screensaverAuto, stored: null, read: () => storage.screensaverAuto(), want: true },
    { key: KEYS.screensaverAuto, stored: '0', read: () => storage.screensaverAuto(), want: false },
    { key: KEYS.visualizer, stored: '0', read: () => storage.visualizer(), want: false },
    { key: KEYS.visualizerStyle, stored: 'laser', read: () => storage.visualizerStyle(), want: 'classic' },
    { key: KEYS.visualizerStyle, stored: 'dunes', read: () => storage.visualizerStyle(), want: 'dunes' },
    { key: KEYS.visualizerPalette, stored: 'neon', read: () => storage.visualizerPalette(), want: 'cover' },
    { key: KEYS.visualizerClassic, stored: 'theme', read: () => storage.visualizerClassic(), want: 'theme' },
  ])('$key = $stored', ({ key, stored, read, want }) => {
    if (stored !== null) window.localStorage.setItem(key, stored);
    expect(read()).toBe(want);
  });
});

describe('setters store only what differs from the default', () => {
  it.each([
    { name: 'style classic removes the key', run: () => storage.setVisualizerStyle('classic'), key: KEYS.visualizerStyle, want: null },
    { name: 'style led is stored', run: () => storage.setVisualizerStyle('led'), key: KEYS.visualizerStyle, want: 'led' },
    { name: 'palette cover removes the key', run: () => storage.setVisualizerPalette('cover'), key: KEYS.visualizerPalette, want: null },
    {
      name: 'bar colours rainbow removes the key',
      run: () => storage.setVisualizerClassic('rainbow'),
      key: KEYS.visualizerClassic,
      want: null,
    },
    { name: 'visualizer off stores 0', run: () => storage.setVisualizer(false), key: KEYS.visualizer, want: '0' },
    { name: 'visualizer on removes the key', run: () => storage.setVisualizer(true), key: KEYS.visualizer, want: null },
    { name: 'screensaver off stores 0', run: () => storage.setScreensaverAuto(false), key: KEYS.screensaverAuto, want: '0' },
    { name: 'show-missing on stores 1', run: () => storage.setShowMissing(true), key: KEYS.showMissing, want: '1' },
    { name: 'show-missing off removes the key', run: () => storage.setShowMissing(false), key: KEYS.showMissing, want: null },
    { name: 'no token removes the key', run: () => storage.setToken(undefined), key: KEYS.token, want: null },
  ])('$name', ({ run, key, want }) => {
    window.localStorage.setItem(key, 'previous');
    run();
    expect(raw(key)).toBe(want);
  });
});

describe('a storage that fails', () => {
  it('reads as empty and drops writes without throwing', () => {
    const fail = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(fail);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(fail);
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(fail);
    expect(storage.token()).toBeUndefined();
    expect(storage.theme()).toBe('dark');
    expect(storage.zone()).toBe('local');
    expect(() => storage.setTheme('jade')).not.toThrow();
    expect(() => storage.setToken(undefined)).not.toThrow();
  });
});
