import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { createQueryCache } from '../api/cache';
import { I18nProvider } from '../i18n/I18nProvider';
import { BrowserBackend } from '../player/browserBackend';
import { PlayerProvider } from '../player/PlayerProvider';
import { SessionProvider } from '../session/SessionProvider';
import { storage } from '../storage';
import { selectedZone } from '../zones/selectedZone';

export const TEST_SERVER = 'http://127.0.0.1:22050';

const freshTokens = { needsRefresh: () => false, renew: async () => undefined };

// Renders a screen signed in to TEST_SERVER, at `path` matched by `pattern`,
// inside the player of the signed-in tree (browser mode).
export function renderSignedIn(ui: ReactNode, options: { path?: string; pattern?: string; cache?: QueryClient } = {}) {
  storage.setServer(TEST_SERVER);
  storage.setToken('tok');
  storage.setLanguage('en');
  selectedZone.reset();
  const cache = options.cache ?? createQueryCache();
  const path = options.path ?? '/';
  const result = render(
    <QueryClientProvider client={cache}>
      <I18nProvider>
        <SessionProvider cache={cache}>
          <PlayerProvider backendFactory={() => new BrowserBackend(document.createElement('audio'), freshTokens)}>
            <MemoryRouter initialEntries={[path]}>
              <Routes>
                <Route path={options.pattern ?? '*'} element={ui} />
              </Routes>
            </MemoryRouter>
          </PlayerProvider>
        </SessionProvider>
      </I18nProvider>
    </QueryClientProvider>,
  );
  return { cache, ...result };
}
