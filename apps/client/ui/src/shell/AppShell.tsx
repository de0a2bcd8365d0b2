import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { NavLink, Outlet, useLocation, useNavigate } from 'react-router-dom';
import logo from '../assets/logo.png';
import { useI18n } from '../i18n/I18nProvider';
import { useSession } from '../session/SessionProvider';
import { NowPlaying } from '../nowplaying/NowPlaying';
import { AutoOpen, useScreensaverAuto } from '../nowplaying/screensaver';
import { PlayerBar } from '../player/PlayerBar';
import { usePlayer } from '../player/PlayerProvider';
import { RadioBar } from '../radio/RadioBar';
import { useRadioPlayer } from '../radio/radioPlayer';
import { QueuePanel } from '../player/QueuePanel';
import { SignalChip } from '../player/signal';
import { ZonePicker } from '../zones/ZonePicker';
import { useConnection } from './connection';
import { ErrorBoundary } from './ErrorBoundary';
import { NAVIGATION } from './navigation';

const CONN_KEYS = { open: 'conn.open', retrying: 'conn.retrying', offline: 'conn.offline' } as const;

function Sidebar() {
  const { t } = useI18n();
  const session = useSession();
  const status = useConnection();
  return (
    <nav className="sidebar" aria-label={t('app.name')}>
      <div className="brand">
        <img src={logo} alt="" />
        <span>{t('app.name')}</span>
      </div>
      {NAVIGATION.map((group) => (
        <section className="nav-group" key={group.key}>
          <h2>{t(group.key)}</h2>
          <ul>
            {group.links.map((link) => (
              <li key={link.path}>
                <NavLink to={link.path} end={link.exact}>
                  <span className="nav-icon" aria-hidden="true">
                    {link.icon}
                  </span>
                  {t(link.key)}
                </NavLink>
              </li>
            ))}
          </ul>
        </section>
      ))}
      <footer className="sidebar-footer">
        <span className={`conn ${status === 'open' ? 'ok' : 'bad'}`} data-status={status}>
          {t(CONN_KEYS[status])}
        </span>
        {session.server && <span className="server-address">{session.server}</span>}
        {session.username && <span>{t('nav.signedInAs', { username: session.username })}</span>}
        <button type="button" onClick={() => void session.signOut()}>
          {t('nav.signOut')}
        </button>
      </footer>
    </nav>
  );
}

function TopBar() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [text, setText] = useState('');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    navigate(`/search?q=${encodeURIComponent(text)}`);
  };
  return (
    <header className="topbar">
      <form role="search" onSubmit={submit}>
        <label className="visually-hidden" htmlFor="top-search">
          {t('search.heading')}
        </label>
        <input
          id="top-search"
          type="search"
          value={text}
          placeholder={t('search.placeholder')}
          onChange={(e) => setText(e.target.value)}
        />
      </form>
      <ZonePicker />
      <SignalChip />
    </header>
  );
}

// The now-playing screen's open state: opened by the player bar's cover and,
// while the screensaver flag is on, whenever the zone starts playing.
function useNowPlayingScreen(): [boolean, () => void, () => void] {
  const [open, setOpen] = useState(false);
  const [auto] = useState(() => new AutoOpen());
  const playing = usePlayer().isPlaying;
  const flag = useScreensaverAuto();
  useEffect(() => {
    if (auto.check(playing, flag)) setOpen(true);
  }, [auto, playing, flag]);
  return [open, useCallback(() => setOpen(true), []), useCallback(() => setOpen(false), [])];
}

// Sidebar, top bar, the route's page, and below it the player's areas.
export function AppShell() {
  const radio = useRadioPlayer();
  const [screenOpen, openScreen, closeScreen] = useNowPlayingScreen();
  const location = useLocation();
  return (
    <div className="shell">
      <Sidebar />
      <TopBar />
      <main className="content">
        <ErrorBoundary scope="page" resetKey={location.pathname}>
          <Outlet />
        </ErrorBoundary>
      </main>
      <QueuePanel />
      <div className="player-area">{radio.station ? <RadioBar /> : <PlayerBar onExpand={openScreen} />}</div>
      <NowPlaying open={screenOpen} onClose={closeScreen} />
    </div>
  );
}
