import type { QueryClient } from '@tanstack/react-query';
import { QueryClientProvider } from '@tanstack/react-query';
import { useCallback, useMemo, useState } from 'react';
import { createBrowserRouter, RouterProvider } from 'react-router-dom';
import logo from '../assets/logo.png';
import { invoke, isDesktop } from '../desktop/bridge';
import { useEventChannel } from '../events/useEventChannel';
import { I18nProvider, useI18n } from '../i18n/I18nProvider';
import { SessionProvider, useSession } from '../session/SessionProvider';
import { SignInPage } from '../session/SignInPage';
import { PlayerProvider } from '../player/PlayerProvider';
import { PowerOffConfirm, powerOffMachine } from '../zones/PowerOffConfirm';
import { useSelectedZone } from '../zones/selectedZone';
import { ThemeProvider } from '../theme/ThemeProvider';
import { VisualizerProvider } from '../theme/VisualizerProvider';
import { ConnectionContext } from './connection';
import { routes } from './routes';

// While the server is away the stored session waits for it: the page says
// so and offers the sign-in page for another server.
function Splash() {
  const { t } = useI18n();
  const session = useSession();
  return (
    <div className="splash">
      <div className="splash-inner">
        <img src={logo} alt="" />
        <h1>{t('app.name')}</h1>
        <p role="status">{session.serverAway ? t('session.away', { server: session.server ?? '' }) : t('common.loading')}</p>
        {session.serverAway && (
          <button type="button" onClick={() => void session.signOut()}>
            {t('nav.signOut')}
          </button>
        )}
      </div>
    </div>
  );
}

// A power-off event of the selected zone first asks, with a countdown, then
// runs the client's power-off.
function SignedInTree() {
  const desktop = isDesktop();
  const zone = useSelectedZone();
  const [asking, setAsking] = useState(false);
  const powerOff = useCallback(() => setAsking(true), []);
  const confirm = useCallback(() => {
    setAsking(false);
    void powerOffMachine(invoke);
  }, []);
  const cancel = useCallback(() => setAsking(false), []);
  const status = useEventChannel({
    enabled: true,
    selectedZone: zone,
    powerOff: desktop ? powerOff : undefined,
  });
  const router = useMemo(() => createBrowserRouter(routes), []);
  return (
    <ConnectionContext.Provider value={status}>
      <PlayerProvider>
        <RouterProvider router={router} />
        {asking && <PowerOffConfirm onConfirm={confirm} onCancel={cancel} />}
      </PlayerProvider>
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
