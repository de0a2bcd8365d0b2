import './player.css';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Trash2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { IconButton } from '../shell/IconButton';
import { NowPlayingLevels } from '../mixer/Meters';
import { zoneLabel } from '../zones/zoneTypes';
import type { Zone } from '../api/types/zones';
import { upcomingItem } from './core';
import { formatTime } from './format';
import { usePlayer } from './PlayerProvider';

function Transfer({ zones }: { zones: Zone[] }) {
  const { t, errorMessage } = useI18n();
  const cache = useQueryClient();
  const player = usePlayer();
  const [error, setError] = useState<string | null>(null);
  const others = zones.filter((zone) => zone.id !== player.zone);
  if (others.length === 0) return null;
  const move = (to: string) => {
    if (!to) return;
    setError(null);
    changes.transferQueue(cache, player.zone, to).catch((e) => setError(errorMessage(e)));
  };
  return (
    <div className="queue-transfer">
      <label>
        {t('queue.transferTo')}{' '}
        <select value="" onChange={(e) => move(e.target.value)}>
          <option value="">{t('queue.transferPick')}</option>
          {others.map((zone) => (
            <option key={zone.id} value={zone.id}>
              {zoneLabel(zone, t)}
            </option>
          ))}
        </select>
      </label>
      <p className={error ? 'error' : 'hint'}>{error ?? t('queue.transferHint')}</p>
    </div>
  );
}

// Beside the content on a wide window while it holds items; a drawer opened
// from the player bar otherwise (`open`).
export function QueuePanel({ open = false, onClose }: { open?: boolean; onClose?: () => void }) {
  const { t } = useI18n();
  const player = usePlayer();
  // The drawer takes the focus when it opens and gives it back when it
  // closes.
  const panel = useRef<HTMLElement>(null);
  useEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const drawer = panel.current;
    drawer?.focus();
    return () => {
      const here = document.activeElement;
      if (opener?.isConnected && (!here || here === document.body || drawer?.contains(here))) opener.focus();
    };
  }, [open]);
  useEffect(() => {
    if (!open || !onClose) return;
    const key = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  }, [open, onClose]);
  const zones = useQuery(reads.zones());
  const { items, current } = player;
  const upcoming = upcomingItem({ items, state: player.state });
  return (
    <aside
      ref={panel}
      tabIndex={-1}
      className={open ? 'queue-panel open' : 'queue-panel'}
      id="queue-panel"
      aria-label={t('queue.heading')}
      data-empty={items.length === 0 || undefined}
    >
      <header>
        <h2>{t('queue.heading')}</h2>
        {items.length > 0 && (
          <>
            <span className="count">{t('player.count', { count: items.length })}</span>
            <button type="button" onClick={() => void player.clear()}>
              {t('player.clear')}
            </button>
          </>
        )}
        {onClose && <IconButton icon={X} label={t('signal.close')} className="queue-close" onClick={onClose} />}
      </header>
      {items.length > 0 && <Transfer zones={zones.data ?? []} />}
      {current && (
        <div className="now-playing">
          <h3>{t('player.nowPlaying')}</h3>
          <div>{current.title || t('track.untitled')}</div>
          <div className="artist">{current.artist}</div>
          <NowPlayingLevels backend={player.backend} playing={player.isPlaying} />
        </div>
      )}
      {items.length === 0 ? (
        <p className="empty">{t('queue.empty')}</p>
      ) : (
        <ol className="queue-items">
          {items.map((item) => (
            <li key={item.id} aria-current={item.id === current?.id ? 'true' : undefined}>
              {item.id === upcoming?.id && <div className="divider">{t('queue.upcoming')}</div>}
              <button type="button" className="queue-item" title={t('queue.playItem')} onClick={() => player.playItem(item.id)}>
                <span className="title">{item.title || t('track.untitled')}</span>
                <span className="artist">{item.artist}</span>
                {item.durationMs ? <span className="time">{formatTime(item.durationMs)}</span> : null}
              </button>
              <IconButton icon={Trash2} label={t('common.remove')} onClick={() => void player.remove(item.id)} />
            </li>
          ))}
        </ol>
      )}
    </aside>
  );
}
