import type { QueryClient } from '@tanstack/react-query';
import { QueryClientProvider } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import { createBrowserRouter, RouterProvider } from 'react-router-dom';
import logo from '../assets/logo.png';
import { invoke, isDesktop } from '../desktop/bridge';
import { useEventChannel } from '../events/useEventChannel';
import { I18nProvider, useI18n } from '../i18n/I18nProvider';
import { SessionProvider, useSession } from '../session/SessionProvider';
import { SignInPage } from '../session/SignInPage';
import { storage } from '../storage';
import { ThemeProvider } from '../theme/ThemeProvider';
import { VisualizerProvider } from '../theme/VisualizerProvider';
import { ConnectionContext } from './connection';
import { routes } from './routes';

function Splash() {
  const { t } = useI18n();
  return (
    <div className="splash">
      <div className="splash-inner">
        <img src={logo} alt="" />
        <h1>{t('app.name')}</h1>
        <p>{t('common.loading')}</p>
      </div>
    </div>
  );
}

function SignedInTree() {
  const desktop = isDesktop();
  const powerOff = useCallback(() => {
    invoke('power_off').catch((error) => console.error('выключение не удалось:', error));
  }, []);
  const status = useEventChannel({
    enabled: true,
    selectedZone: storage.zone(),
    powerOff: desktop ? powerOff : undefined,
  });
  const router = useMemo(() => createBrowserRouter(routes), []);
  return (
    <ConnectionContext.Provider value={status}>
      <RouterProvider router={router} />
    </ConnectionContext.Provider>
  );
}

function SessionGate() {
  const { status } = useSession();
  if (status === 'signed-out') return <SignInPage />;
  if (status === 'checking') return <Splash />;
  return <SignedInTree />;
}

// Providers, outermost first: query cache, localisation, theme, visualizer
// settings, session (which empties the cache on sign-out).
export function App({ cache }: { cache: QueryClient }) {
  return (
    <QueryClientProvider client={cache}>
      <I18nProvider>
        <ThemeProvider>
          <VisualizerProvider>
            <SessionProvider cache={cache}>
              <SessionGate />
            </SessionProvider>
          </VisualizerProvider>
        </ThemeProvider>
      </I18nProvider>
    </QueryClientProvider>
  );
}
