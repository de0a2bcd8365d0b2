// The UI's small persistent settings in local storage. Every value is a
// string; a missing key means the default, and storing nothing removes the
// key. A storage that cannot be read behaves as empty, and a write that fails
// is dropped silently (private modes, full quota, disabled storage).

export const KEYS = {
  server: 'corvantique.server',
  token: 'corvantique.token',
  language: 'corvantique.language',
  theme: 'corvantique.theme',
  zone: 'corvantique.zone',
  showMissing: 'corvantique.showMissing',
  screensaverAuto: 'corvantique.screensaverAuto',
  visualizer: 'corvantique.visualizer',
  visualizerStyle: 'corvantique.visualizerStyle',
  visualizerPalette: 'corvantique.visualizerPalette',
  visualizerClassic: 'corvantique.visualizerClassic',
} as const;

export type StorageKey = (typeof KEYS)[keyof typeof KEYS];

export function readKey(key: StorageKey): string | undefined {
  try {
    const value = window.localStorage.getItem(key);
    return value === null ? undefined : value;
  } catch {
    return undefined;
  }
}

export function writeKey(key: StorageKey, value: string | undefined): void {
  try {
    if (value === undefined) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // dropped on purpose: see the header
  }
}

// A value from a closed list: anything else stored reads as the default.
function oneOf<T extends string>(allowed: readonly T[], fallback: T, raw: string | undefined): T {
  return raw !== undefined && (allowed as readonly string[]).includes(raw) ? (raw as T) : fallback;
}

// A value stored only when it differs from the default.
function storeUnlessDefault<T extends string>(key: StorageKey, fallback: T, value: T): void {
  writeKey(key, value === fallback ? undefined : value);
}

export const LANGUAGES = ['en', 'ru', 'zh-Hans', 'hi'] as const;
export type Language = (typeof LANGUAGES)[number];

export const THEMES = ['dark', 'midnight', 'amber', 'jade'] as const;
export type ThemeId = (typeof THEMES)[number];

export const VISUALIZER_STYLES = ['classic', 'led', 'aurora', 'dunes'] as const;
export type VisualizerStyle = (typeof VISUALIZER_STYLES)[number];

export const VISUALIZER_PALETTES = ['cover', 'theme', 'mono'] as const;
export type VisualizerPalette = (typeof VISUALIZER_PALETTES)[number];

export const VISUALIZER_CLASSICS = ['rainbow', 'cover', 'theme'] as const;
export type VisualizerClassic = (typeof VISUALIZER_CLASSICS)[number];

export const storage = {
  server: () => readKey(KEYS.server),
  setServer: (value: string | undefined) => writeKey(KEYS.server, value),

  token: () => readKey(KEYS.token),
  setToken: (value: string | undefined) => writeKey(KEYS.token, value),

  // No default: the browser's languages decide when nothing usable is stored.
  language: (): Language | undefined => {
    const raw = readKey(KEYS.language);
    return raw !== undefined && (LANGUAGES as readonly string[]).includes(raw) ? (raw as Language) : undefined;
  },
  setLanguage: (value: Language | undefined) => writeKey(KEYS.language, value),

  theme: (): ThemeId => oneOf(THEMES, 'dark', readKey(KEYS.theme)),
  setTheme: (value: ThemeId) => writeKey(KEYS.theme, value),

  zone: () => readKey(KEYS.zone) || 'local',
  setZone: (value: string | undefined) => writeKey(KEYS.zone, value),

  showMissing: () => readKey(KEYS.showMissing) === '1',
  setShowMissing: (on: boolean) => writeKey(KEYS.showMissing, on ? '1' : undefined),

  screensaverAuto: () => readKey(KEYS.screensaverAuto) !== '0',
  setScreensaverAuto: (on: boolean) => writeKey(KEYS.screensaverAuto, on ? undefined : '0'),

  visualizer: () => readKey(KEYS.visualizer) !== '0',
  setVisualizer: (on: boolean) => writeKey(KEYS.visualizer, on ? undefined : '0'),

  visualizerStyle: (): VisualizerStyle => oneOf(VISUALIZER_STYLES, 'classic', readKey(KEYS.visualizerStyle)),
  setVisualizerStyle: (value: VisualizerStyle) => storeUnlessDefault(KEYS.visualizerStyle, 'classic', value),

  visualizerPalette: (): VisualizerPalette => oneOf(VISUALIZER_PALETTES, 'cover', readKey(KEYS.visualizerPalette)),
  setVisualizerPalette: (value: VisualizerPalette) => storeUnlessDefault(KEYS.visualizerPalette, 'cover', value),

  visualizerClassic: (): VisualizerClassic => oneOf(VISUALIZER_CLASSICS, 'rainbow', readKey(KEYS.visualizerClassic)),
  setVisualizerClassic: (value: VisualizerClassic) => storeUnlessDefault(KEYS.visualizerClassic, 'rainbow', value),
};
