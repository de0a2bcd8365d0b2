import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { desktopBridge } from '../desktop/bridge';
import { storage, THEMES, type ThemeId } from '../storage';

export interface ThemeContextValue {
  theme: ThemeId;
  themes: readonly ThemeId[];
  labelKey: (id: ThemeId) => string;
  setTheme: (id: ThemeId) => void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [theme, setCurrent] = useState<ThemeId>(() => storage.theme());

  useEffect(() => {
    document.documentElement.dataset.theme = theme;
    // The window frame stays dark whatever the page's theme.
    const bridge = desktopBridge();
    if (bridge?.setDarkWindow) {
      try {
        void bridge.setDarkWindow().catch(() => {});
      } catch {
        // a failing appearance request changes nothing
      }
    }
  }, [theme]);

  const setTheme = useCallback((id: ThemeId) => {
    setCurrent(id);
    storage.setTheme(id);
  }, []);

  const value = useMemo(() => ({ theme, themes: THEMES, labelKey: (id: ThemeId) => `theme.${id}`, setTheme }), [theme, setTheme]);
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme вне ThemeProvider');
  return value;
}
