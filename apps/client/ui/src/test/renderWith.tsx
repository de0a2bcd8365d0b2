import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes } from 'react-router-dom';
import { createQueryCache } from '../api/cache';
import { I18nProvider } from '../i18n/I18nProvider';
import { BrowserBackend } from '../player/browserBackend';
import { MixerStore } from '../mixer/mixerStore';
import { MixerStoreContext } from '../mixer/useMixer';
import { PlayerProvider } from '../player/PlayerProvider';
import type { PlayerBackend } from '../player/types';
import { SessionProvider } from '../session/SessionProvider';
import { storage } from '../storage';
import { selectedZone } from '../zones/selectedZone';

export const TEST_SERVER = 'http://127.0.0.1:22050';

const freshTokens = { needsRefresh: () => false, renew: async () => undefined };

// Renders a screen signed in to TEST_SERVER, at `path` matched by `pattern`,
// inside the player of the signed-in tree (browser mode unless a backend is
// given), with a mixer store of its own.
export function renderSignedIn(
  ui: ReactNode,
  options: { path?: string; pattern?: string; cache?: QueryClient; backend?: () => PlayerBackend; mixer?: MixerStore } = {},
) {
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
          <MixerStoreContext.Provider value={options.mixer ?? new MixerStore()}>
            <PlayerProvider backendFactory={options.backend ?? (() => new BrowserBackend(document.createElement('audio'), freshTokens))}>
              <MemoryRouter initialEntries={[path]}>
                <Routes>
                  <Route path={options.pattern ?? '*'} element={ui} />
                </Routes>
              </MemoryRouter>
            </PlayerProvider>
          </MixerStoreContext.Provider>
        </SessionProvider>
      </I18nProvider>
    </QueryClientProvider>,
  );
  return { cache, ...result };
}
