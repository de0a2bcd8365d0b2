import { LogOut, Menu, X } from 'lucide-react';
import { Suspense, useCallback, useEffect, useState, type FormEvent, type MouseEvent } from 'react';
import { NavLink, Outlet, useLocation, useNavigate } from 'react-router-dom';
import logo from '../assets/logo.png';
import { useI18n } from '../i18n/I18nProvider';
import { useSession } from '../session/SessionProvider';
import { Notices } from '../notices/Notices';
import { NowPlaying } from '../nowplaying/NowPlaying';
import { useNowPlayingScreen } from '../nowplaying/screensaver';
import { PlayerBar } from '../player/PlayerBar';
import { usePlayer } from '../player/PlayerProvider';
import { RadioBar } from '../radio/RadioBar';
import { useRadioPlayer } from '../radio/radioPlayer';
import { QueuePanel } from '../player/QueuePanel';
import { SignalChip } from '../player/signal';
import { ZonePicker } from '../zones/ZonePicker';
import { useConnection } from './connection';
import { ErrorBoundary } from './ErrorBoundary';
import { IconButton } from './IconButton';
import { NAVIGATION } from './navigation';

const CONN_KEYS = { open: 'conn.open', retrying: 'conn.retrying', offline: 'conn.offline' } as const;

// Full width on a wide window, icons only on a middle one, and behind the top
// bar's menu button on a narrow one (then `open` shows it over the content).
function Sidebar({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useI18n();
  const session = useSession();
  const status = useConnection();
  useEffect(() => {
    if (!open) return;
    const key = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  }, [open, onClose]);
  return (
    <>
      {open && <div className="sidebar-scrim" onClick={onClose} />}
      <nav className={open ? 'sidebar open' : 'sidebar'} id="sidebar" aria-label={t('app.name')}>
        <div className="brand">
          <img src={logo} alt="" />
          <span className="nav-label">{t('app.name')}</span>
          <IconButton icon={X} label={t('nav.closeMenu')} className="sidebar-close" onClick={onClose} />
        </div>
        {NAVIGATION.map((group) => (
          <section className="nav-group" key={group.key}>
            <h2>{t(group.key)}</h2>
            <ul>
              {group.links.map((link) => (
                <li key={link.path}>
                  <NavLink to={link.path} end={link.exact} title={t(link.key)} onClick={onClose}>
                    <link.icon className="nav-icon" aria-hidden="true" />
                    <span className="nav-label">{t(link.key)}</span>
                  </NavLink>
                </li>
              ))}
            </ul>
          </section>
        ))}
        <footer className="sidebar-footer">
          <span className={`conn ${status === 'open' ? 'ok' : 'bad'}`} data-status={status} title={t(CONN_KEYS[status])}>
            <span className="conn-dot" aria-hidden="true" />
            <span className="nav-label">{t(CONN_KEYS[status])}</span>
          </span>
          {session.server && <span className="server-address nav-label">{session.server}</span>}
          {session.username && <span className="nav-label">{t('nav.signedInAs', { username: session.username })}</span>}
          <button type="button" className="sign-out" title={t('nav.signOut')} onClick={() => void session.signOut()}>
            <LogOut className="nav-icon" aria-hidden="true" />
            <span className="nav-label">{t('nav.signOut')}</span>
          </button>
        </footer>
      </nav>
    </>
  );
}

function TopBar({ menuOpen, onMenu }: { menuOpen: boolean; onMenu: () => void }) {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [text, setText] = useState('');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    navigate(`/search?q=${encodeURIComponent(text)}`);
  };
  return (
    <header className="topbar">
      <IconButton
        icon={Menu}
        label={t('nav.menu')}
        className="menu-button"
        aria-expanded={menuOpen}
        aria-controls="sidebar"
        onClick={onMenu}
      />
      <form role="search" aria-label={t('search.heading')} onSubmit={submit}>
        <label className="visually-hidden" htmlFor="top-search">
          {t('search.heading')}
        </label>
        <input id="top-search" type="search" value={text} placeholder={t('search.placeholder')} onChange={(e) => setText(e.target.value)} />
      </form>
      <ZonePicker />
      <SignalChip />
    </header>
  );
}

function PageLoading() {
  const { t } = useI18n();
  return <p>{t('common.loading')}</p>;
}

// The first stop of Tab: straight to the player's play button, past the
// navigation and the page.
function SkipToPlayer() {
  const { t } = useI18n();
  const go = (event: MouseEvent) => {
    event.preventDefault();
    const area = document.getElementById('player-area');
    const target =
      area?.querySelector<HTMLElement>('.play-button:not(:disabled)') ?? area?.querySelector<HTMLElement>('button:not(:disabled)') ?? area;
    target?.focus();
  };
  return (
    <a className="skip-link" href="#player-area" onClick={go}>
      {t('nav.skipToPlayer')}
    </a>
  );
}

// Sidebar, top bar, the route's page, and below it the player's areas. The
// queue is a column beside the page on a wide window and a drawer otherwise.
export function AppShell() {
  const radio = useRadioPlayer();
  const player = usePlayer();
  // Levels and spectrum come only from an endpoint's reports.
  const [screenOpen, openScreen, closeScreen] = useNowPlayingScreen(
    player.isPlaying,
    player.backend?.supportsDsp() ?? false,
    player.loadError !== null,
  );
  const location = useLocation();
  const [menuOpen, setMenuOpen] = useState(false);
  const [queueOpen, setQueueOpen] = useState(false);
  const closeMenu = useCallback(() => setMenuOpen(false), []);
  const closeQueue = useCallback(() => setQueueOpen(false), []);
  const toggleQueue = useCallback(() => setQueueOpen((was) => !was), []);
  // A drawer belongs to the screen it was opened on.
  useEffect(() => setQueueOpen(false), [location.pathname]);
  return (
    <div className={queueOpen ? 'shell queue-open' : 'shell'}>
      <SkipToPlayer />
      <Sidebar open={menuOpen} onClose={closeMenu} />
      <TopBar menuOpen={menuOpen} onMenu={() => setMenuOpen(!menuOpen)} />
      {/* data-path: the route drawn, which the end-to-end run waits on. */}
      <main className="content" data-path={location.pathname + location.search}>
        <ErrorBoundary scope="page" resetKey={location.pathname}>
          <Suspense fallback={<PageLoading />}>
            <Outlet />
          </Suspense>
        </ErrorBoundary>
      </main>
      <QueuePanel open={queueOpen} onClose={closeQueue} />
      <div className="player-area" id="player-area" tabIndex={-1}>
        {radio.station ? <RadioBar /> : <PlayerBar onExpand={openScreen} queueOpen={queueOpen} onQueue={toggleQueue} />}
      </div>
      <NowPlaying open={screenOpen} onClose={closeScreen} />
      <Notices />
    </div>
  );
}
