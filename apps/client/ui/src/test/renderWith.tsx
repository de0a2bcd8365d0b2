import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { createQueryCache } from '../api/cache';
import { I18nProvider } from '../i18n/I18nProvider';
import { SessionProvider } from '../session/SessionProvider';
import { storage } from '../storage';

export const TEST_SERVER = 'http://127.0.0.1:22050';

// Renders a screen signed in to TEST_SERVER, at `path` matched by `pattern`.
export function renderSignedIn(ui: ReactNode, options: { path?: string; pattern?: string; cache?: QueryClient } = {}) {
  storage.setServer(TEST_SERVER);
  storage.setToken('tok');
  storage.setLanguage('en');
  const cache = options.cache ?? createQueryCache();
  const path = options.path ?? '/';
  const result = render(
    <QueryClientProvider client={cache}>
      <I18nProvider>
        <SessionProvider cache={cache}>
          <MemoryRouter initialEntries={[path]}>
            <Routes>
              <Route path={options.pattern ?? '*'} element={ui} />
            </Routes>
          </MemoryRouter>
        </SessionProvider>
      </I18nProvider>
    </QueryClientProvider>,
  );
  return { cache, ...result };
}
