import { render, renderHook } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { describe, expect, it, vi } from 'vitest';
import { KEYS } from '../storage';
import { ThemeProvider, useTheme } from './ThemeProvider';

// Vitest runs from the package folder.
const css = readFileSync('src/theme/themes.css', 'utf8');
const mainCss = readFileSync('src/styles.css', 'utf8');

// The colour tokens each theme must define, in the order of the table:
// background, surface, surface hover, border, text, muted, accent, accent
// text, signal, boost, danger, ok, PCM, hi-res, DSD, focus, scrim, shadow.
const TOKENS =
  'bg surface surface-hover border text muted accent accent-text signal boost danger ok fmt-pcm fmt-hires fmt-dsd focus scrim shadow-color'.split(
    ' ',
  );
const TABLE: Record<string, string> = {
  dark: '#0f1216 #171b21 #22272f #2c323b #e9edf3 #9aa6b6 #7cb0ff #0b0f14 #6fe3d2 #f0b45c #ff9a92 #67d39a #8fb6f5 #c6a5ff #f5c069 #7cb0ff #000000bd #0006',
  midnight:
    '#0b0e1a #131829 #1d2338 #2a3152 #e7e9f8 #9ba3c6 #b7a6ff #14102a #7ce0ff #ffd07a #ffa8c8 #6fdcb0 #93b8f2 #cbaaff #f2c173 #b7a6ff #04040ec7 #04040e73',
  amber:
    '#14100b #1d1710 #282017 #3a2e20 #f2e9dc #ac9a85 #f0a868 #1a1206 #86dcc8 #f5d98a #ff9a8c #a3d17c #9db8e8 #cfa8f5 #f0c878 #f0a868 #0a0602c2 #0a060273',
  jade: '#0a1210 #111b18 #1a2622 #26352f #e4f0ea #94aea2 #7fdfb0 #06170f #7fd8e8 #f0cf7a #ff9d9d #c8e07a #92b9ea #c9a6f2 #f0c273 #7fdfb0 #020a08c7 #020a0873',
};

function blockOf(css: string, id: string): Record<string, string> {
  const match = new RegExp(`\\[data-theme="${id}"\\][^{]*\\{([^}]*)\\}`).exec(css);
  if (!match) return {};
  return Object.fromEntries([...match[1].matchAll(/--([a-z-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

describe('theme stylesheet', () => {
  it.each(Object.keys(TABLE))('%s has the colour tokens of its table row', (id) => {
    const want = Object.fromEntries(TOKENS.map((name, i) => [name, TABLE[id].split(' ')[i]]));
    expect(blockOf(css, id)).toEqual(want);
  });

  it('reduced motion drops the motion durations to zero', () => {
    const main = mainCss;
    expect(main).toMatch(/--motion-fast: 0\.12s;[\s\S]*--motion-slow: 0\.24s;/);
    expect(main).toMatch(/prefers-reduced-motion: reduce\)\s*\{\s*:root\s*\{\s*--motion-fast: 0s;\s*--motion-slow: 0s;/);
  });
});

describe('ThemeProvider', () => {
  it.each([
    { stored: null, want: 'dark' },
    { stored: 'light', want: 'dark' },
    { stored: 'amber', want: 'amber' },
  ])('stored $stored gives data-theme $want', ({ stored, want }) => {
    if (stored) window.localStorage.setItem(KEYS.theme, stored);
    render(<ThemeProvider>x</ThemeProvider>);
    expect(document.documentElement.dataset.theme).toBe(want);
  });

  it('offers the four ids in order with their label keys', () => {
    const { result } = renderHook(() => useTheme(), { wrapper: ThemeProvider });
    expect(result.current.themes).toEqual(['dark', 'midnight', 'amber', 'jade']);
    expect(result.current.themes.map(result.current.labelKey)).toEqual(['theme.dark', 'theme.midnight', 'theme.amber', 'theme.jade']);
  });

  it('in desktop mode asks for the dark window and ignores a failure', async () => {
    const setDarkWindow = vi.fn().mockRejectedValue(new Error('no'));
    window.__CORVANTIQUE_SHELL__ = { invoke: vi.fn(), setDarkWindow };
    try {
      render(<ThemeProvider>x</ThemeProvider>);
      expect(setDarkWindow).toHaveBeenCalled();
      await Promise.resolve();
    } finally {
      delete window.__CORVANTIQUE_SHELL__;
    }
  });
});
