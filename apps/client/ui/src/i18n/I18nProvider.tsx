import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { LANGUAGES, storage, type Language } from '../storage';
import {
  chooseLocale,
  createTranslate,
  dictionaries,
  errorMessage,
  formatDate,
  formatDateTime,
  formatDuration,
  formatNumber,
  loadDictionary,
  sentinelLabel,
  type Translate,
  type Values,
} from './core';

export interface I18n {
  locale: Language;
  pseudo: boolean;
  locales: readonly Language[];
  setLocale: (code: Language | 'pseudo') => void;
  t: (key: string, values?: Values) => string;
  errorMessage: (error: unknown) => string;
  formatDate: (value: string | null | undefined) => string | undefined;
  formatDateTime: (value: string | null | undefined) => string | undefined;
  formatNumber: (value: number) => string;
  formatDuration: (ms: number | null | undefined) => string | undefined;
  sentinelLabel: (sentinel: string | null | undefined, name: string | null | undefined) => string | undefined;
}

const I18nContext = createContext<I18n | null>(null);

export function initialLocale(): Language {
  const nav = typeof navigator !== 'undefined' ? navigator : undefined;
  return chooseLocale(storage.language(), nav?.languages ?? [], nav?.language);
}

function pseudoFromAddress(): boolean {
  try {
    return new URLSearchParams(window.location.search).get('pseudo') === '1';
  } catch {
    return false;
  }
}

export function I18nProvider({ children }: { children: ReactNode }) {
  const [locale, setCurrent] = useState<Language>(initialLocale);
  const [pseudo, setPseudo] = useState<boolean>(pseudoFromAddress);

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  // The chosen language's dictionary is loaded first, so that no English
  // shows in between; the choice is stored at once.
  const asked = useRef<Language | null>(null);
  const setLocale = useCallback((code: Language | 'pseudo') => {
    if (code === 'pseudo') {
      setPseudo(true);
      return;
    }
    setPseudo(false);
    storage.setLanguage(code);
    asked.current = code;
    if (dictionaries[code]) {
      setCurrent(code);
      return;
    }
    void loadDictionary(code).then(() => {
      if (asked.current === code) setCurrent(code);
    });
  }, []);

  const value = useMemo<I18n>(() => {
    const lookup: Translate = createTranslate(locale, pseudo);
    const t = (key: string, values?: Values) => lookup(key, values) ?? '';
    return {
      locale,
      pseudo,
      locales: LANGUAGES,
      setLocale,
      t,
      errorMessage: (error) => errorMessage(error, lookup),
      formatDate: (v) => formatDate(v, locale),
      formatDateTime: (v) => formatDateTime(v, locale),
      formatNumber: (v) => formatNumber(v, locale),
      formatDuration: (ms) => formatDuration(ms, lookup, locale),
      sentinelLabel: (sentinel, name) => sentinelLabel(sentinel, name, lookup),
    };
  }, [locale, pseudo, setLocale]);

  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18n {
  const value = useContext(I18nContext);
  if (!value) throw new Error('useI18n вне I18nProvider');
  return value;
}
