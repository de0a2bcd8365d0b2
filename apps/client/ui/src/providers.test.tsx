import { renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useI18n } from './i18n/I18nProvider';
import { useSession } from './session/SessionProvider';
import { useTheme } from './theme/ThemeProvider';
import { useVisualizer } from './theme/VisualizerProvider';

describe('a provider hook outside its provider', () => {
  it.each([
    ['useI18n', useI18n, 'useI18n вне I18nProvider'],
    ['useSession', useSession, 'useSession вне SessionProvider'],
    ['useTheme', useTheme, 'useTheme вне ThemeProvider'],
    ['useVisualizer', useVisualizer, 'useVisualizer вне VisualizerProvider'],
  ])('%s throws its message', (_, hook, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => hook())).toThrow(message);
  });
});
