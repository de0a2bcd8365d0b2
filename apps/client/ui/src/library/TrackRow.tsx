import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { EllipsisVertical, ListPlus, Play } from 'lucide-react';
import { IconButton } from '../shell/IconButton';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Link, useNavigate } from 'react-router-dom';
import { changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { FormatBadges, joinDot } from './bits';
import { Cover } from './Cover';
import { useAnnotation } from './controls';
import { usePlayer } from '../player/PlayerProvider';
import { formatTime } from '../player/format';
import type { TrackSummary } from '../api/types/library';
import { usePlayability } from './usePlayability';

export interface TrackRowProps {
  track: TrackSummary;
  number?: ReactNode;
  href?: string;
  title?: ReactNode;
  hideAlbum?: boolean;
  hideArtist?: boolean;
  titleSuffix?: ReactNode;
  badges?: ReactNode;
  actions?: ReactNode;
  playing?: boolean;
  // Facts shown in their own columns in place of the length (which, when
  // wanted, is one of them); each keeps its label for narrow rows and for
  // screen readers, and a TrackHead above the list names the columns.
  facts?: RowFact[];
}

export interface RowFact {
  column: string;
  label: string;
  value: ReactNode;
}

export function TrackRow({
  track,
  number,
  href,
  title,
  hideAlbum,
  hideArtist,
  titleSuffix,
  badges,
  actions,
  playing,
  facts,
}: TrackRowProps) {
  const { t, sentinelLabel } = useI18n();
  const current = usePlayer().current;
  const marked = playing ?? current?.trackId === track.id;
  const artist = hideArtist ? undefined : sentinelLabel(track.artistSentinel, track.artist);
  const album = hideAlbum ? undefined : track.album;
  return (
    <div
      className={`track-row${facts ? ' with-facts' : ''}${marked ? ' playing' : ''}`}
      data-testid="track-row"
      aria-current={marked || undefined}
    >
      <Cover cover={track.cover} size="row" />
      <span className="track-number">{number ?? null}</span>
      <div className="track-main">
        <Link to={href ?? `/library/tracks/${encodeURIComponent(track.id)}`} className="track-title">
          {title ?? (track.title || t('track.untitled'))}
        </Link>
        {titleSuffix}
        <div className="track-sub">{joinDot([album, artist])}</div>
      </div>
      <div className="track-badges">
        <FormatBadges format={track.format} />
        {track.available === false ? <span className="badge warn">{t('track.unavailable')}</span> : null}
        {badges}
      </div>
      {facts ? (
        <div className="track-facts">
          {facts.map((f) => (
            <span key={f.column} className="track-fact" data-column={f.column}>
              <span className="fact-label">{f.label}</span>
              <span className="fact-value">{f.value}</span>
            </span>
          ))}
        </div>
      ) : (
        <span className="track-duration">{track.durationMs ? formatTime(track.durationMs) : ''}</span>
      )}
      <div className="track-actions">{actions}</div>
    </div>
  );
}

// The column names over rows with facts, in the rows' own grid; the rows'
// cells carry the same names for screen readers, so this one is hidden from
// them.
export function TrackHead({ columns }: { columns: Pick<RowFact, 'column' | 'label'>[] }) {
  return (
    <div className="track-row with-facts track-head" aria-hidden="true">
      <div className="track-facts">
        {columns.map((c) => (
          <span key={c.column} className="track-fact" data-column={c.column}>
            {c.label}
          </span>
        ))}
      </div>
    </div>
  );
}

// Play and add buttons of album and folder rows: shown while the row is
// pointed at or holds the keyboard focus (always on a touch screen).
export function RowPlayActions({ track }: { track: TrackSummary }) {
  const { t } = useI18n();
  const player = usePlayer();
  const blocked = usePlayability()(track.format);
  if (track.available === false) return null;
  return (
    <>
      <IconButton
        icon={Play}
        label={t('album.play')}
        className="row-hover"
        disabled={!!blocked}
        title={blocked}
        onClick={() => void player.playTrackNow(track.id)}
      />
      <IconButton
        icon={ListPlus}
        label={t('album.add')}
        className="row-hover"
        disabled={!!blocked}
        title={blocked}
        onClick={() => void player.addTrackToEnd(track.id)}
      />
      <TrackMenu track={track} />
    </>
  );
}

interface Placement {
  top: number;
  left: number;
}

// Right-aligned to the button and kept 8 px inside the window; below the
// button when there is room, or when it would not fit above either.
export function placeMenu(
  button: { top: number; bottom: number; right: number },
  menu: { width: number; height: number },
  window: { width: number; height: number },
): Placement {
  const below = window.height - button.bottom >= menu.height + 8 || menu.height >= button.top;
  const top = below ? button.bottom + 4 : button.top - 4 - menu.height;
  const left = Math.min(Math.max(8, button.right - menu.width), window.width - 8 - menu.width);
  return { top, left };
}

export function TrackMenu({ track, links = false }: { track: TrackSummary; links?: boolean }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<Placement>({ top: 0, left: 0 });
  useLayoutEffect(() => {
    if (!open || !button.current) return;
    const b = button.current.getBoundingClientRect();
    const m = menu.current?.getBoundingClientRect();
    setPos(placeMenu(b, { width: m?.width || 240, height: m?.height || 240 }, { width: window.innerWidth, height: window.innerHeight }));
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const press = (e: PointerEvent) => {
      if (!menu.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) close();
    };
    const key = (e: KeyboardEvent) => e.key === 'Escape' && close();
    document.addEventListener('pointerdown', press);
    document.addEventListener('keydown', key);
    window.addEventListener('scroll', close, true);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('pointerdown', press);
      document.removeEventListener('keydown', key);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('resize', close);
    };
  }, [open]);
  return (
    <>
      <button
        ref={button}
        type="button"
        className="icon-button"
        aria-label={t('context.menu')}
        title={t('context.menu')}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <EllipsisVertical aria-hidden="true" />
      </button>
      {open ? (
        <div ref={menu} role="menu" className="track-menu" style={{ position: 'fixed', top: pos.top, left: pos.left }}>
          <MenuItems track={track} links={links} done={() => setOpen(false)} />
        </div>
      ) : null}
    </>
  );
}

function MenuItems({ track, links, done }: { track: TrackSummary; links: boolean; done: () => void }) {
  const { t } = useI18n();
  const cache = useQueryClient();
  const navigate = useNavigate();
  const player = usePlayer();
  const blocked = usePlayability()(track.format);
  const { favorited } = useAnnotation('track', track.id);
  const playlists = useQuery({ ...reads.playlists(), retry: false });
  const [name, setName] = useState('');
  const act = (fn: () => unknown) => () => {
    void Promise.resolve(fn()).catch(() => undefined);
    done();
  };
  const create = useMutation({
    mutationFn: async () => {
      const made = await changes.createPlaylist(cache, name.trim());
      await changes.addToPlaylist(cache, made.id, [track.id]);
    },
    onSuccess: done,
  });
  return (
    <>
      {(
        [
          ['context.playNow', player.playTrackNow],
          ['context.playNext', player.playTrackNext],
          ['context.addToQueue', player.addTrackToEnd],
        ] as const
      ).map(([key, fn]) => (
        <button key={key} role="menuitem" type="button" disabled={!!blocked} title={blocked} onClick={act(() => fn(track.id))}>
          {t(key)}
        </button>
      ))}
      <button
        role="menuitem"
        type="button"
        onClick={act(() => (favorited ? changes.unfavorite(cache, 'track', track.id) : changes.favorite(cache, 'track', track.id)))}
      >
        {t(favorited ? 'context.unfavorite' : 'context.favorite')}
      </button>
      <div className="submenu" role="group" aria-label={t('context.addToPlaylist')}>
        <span>{t('context.addToPlaylist')}</span>
        {(playlists.data ?? []).map((p) => (
          <button key={p.id} role="menuitem" type="button" onClick={act(() => changes.addToPlaylist(cache, p.id, [track.id]))}>
            {p.name ?? p.id}
          </button>
        ))}
        <input
          aria-label={t('playlists.newName')}
          placeholder={t('playlists.newName')}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <button type="button" disabled={name.trim().length === 0 || create.isPending} onClick={() => create.mutate()}>
          {t('common.add')}
        </button>
      </div>
      {links && track.albumId ? (
        <button role="menuitem" type="button" onClick={act(() => navigate(`/library/albums/${encodeURIComponent(track.albumId!)}`))}>
          {t('context.goToAlbum')}
        </button>
      ) : null}
      {links && track.artistId ? (
        <button role="menuitem" type="button" onClick={act(() => navigate(`/library/artists/${encodeURIComponent(track.artistId!)}`))}>
          {t('context.goToArtist')}
        </button>
      ) : null}
    </>
  );
}
