import { ArrowDown, ArrowUp, Trash2 } from 'lucide-react';
import { IconButton } from '../shell/IconButton';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { changes, reads } from '../api/calls';
import { apiBlob, callAddress } from '../api/client';
import { invoke, isDesktop } from '../desktop/bridge';
import { codeText, type Translate } from '../i18n/core';
import { notices } from '../notices/notices';
import { useI18n } from '../i18n/I18nProvider';
import { ListState } from '../library/bits';
import { Cover } from '../library/Cover';
import { usePlayer } from '../player/PlayerProvider';
import { RowPlayActions, TrackRow } from '../library/TrackRow';
import { storage } from '../storage';
import { exportFileName, moveItem } from './playlistOps';
import type { PlaylistView } from '../api/types/collection';

export function PlaylistsPage() {
  const { t, formatDateTime } = useI18n();
  const cache = useQueryClient();
  const q = useQuery(reads.playlists());
  const [name, setName] = useState('');
  const create = useMutation({ mutationFn: (n: string) => changes.createPlaylist(cache, n), onSuccess: () => setName('') });
  const remove = useMutation({ mutationFn: (id: string) => changes.deletePlaylist(cache, id) });
  const list = q.data ?? [];
  return (
    <section>
      <p className="kicker">{t('nav.group.collection')}</p>
      <h1>{t('playlists.heading')}</h1>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (name.trim()) create.mutate(name.trim());
        }}
      >
        <input
          aria-label={t('playlists.newName')}
          placeholder={t('playlists.newName')}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <button type="submit" disabled={name.trim().length === 0 || create.isPending}>
          {t('playlists.create')}
        </button>
      </form>
      <ListState
        loading={q.isPending}
        error={q.error}
        empty={list.length === 0}
        emptyText={t('empty.playlists')}
        onRetry={() => void q.refetch()}
      >
        <ul className="paths">
          {list.map((p) => (
            <li key={p.id} className="list-row" data-testid="playlist-row">
              <Cover cover={p.cover} size="row" />
              <div className="list-main">
                <Link to={`/playlists/${encodeURIComponent(p.id)}`}>{p.name}</Link>
                <div className="track-sub">
                  {t('playlists.count', { count: p.items ?? 0 })} · {formatDateTime(p.updatedAt)}
                </div>
              </div>
              {p.kind ? <span className="badge">{t(`playlist.kind.${p.kind}`) || p.kind}</span> : null}
              <IconButton icon={Trash2} label={t('playlists.delete')} disabled={remove.isPending} onClick={() => remove.mutate(p.id)} />
            </li>
          ))}
        </ul>
      </ListState>
    </section>
  );
}

// The desktop window asks where to save and answers the path; a browser
// saves into its downloads, whose folder the page cannot know. Either way a
// notice says where the file went; a failed read is dropped silently.
export async function exportPlaylist(id: string, name: string | null | undefined, t: Translate): Promise<void> {
  const server = storage.server();
  if (!server) return;
  let text: string;
  try {
    text = await (await apiBlob(callAddress(server, `/playlists/${encodeURIComponent(id)}/export`))).text();
  } catch {
    return;
  }
  const fileName = exportFileName(name);
  if (isDesktop()) {
    try {
      const saved = await invoke<string | null>('save_playlist', { text, name: fileName });
      if (saved) notices.add(t('playlists.savedTo', { path: saved }) ?? saved);
    } catch (error) {
      notices.add(codeText(error instanceof Error ? error.message : String(error), t));
    }
    return;
  }
  const href = URL.createObjectURL(new Blob([text], { type: 'application/x-mpegurl' }));
  const a = document.createElement('a');
  a.href = href;
  a.download = fileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(href), 1000);
  notices.add(t('playlists.downloaded', { file: fileName }) ?? fileName);
}

export function PlaylistPage() {
  const { playlistId = '' } = useParams();
  const { t } = useI18n();
  const cache = useQueryClient();
  const player = usePlayer();
  const q = useQuery(reads.playlist(playlistId));
  const view: PlaylistView = q.data ?? {};
  const items = view.items ?? [];
  const ids = items.map((i) => i.id);
  const playable = items.filter((i) => i.track.available !== false).map((i) => i.track.id);
  const [renaming, setRenaming] = useState<string | null>(null);
  const order = useMutation({ mutationFn: (next: string[]) => changes.orderPlaylist(cache, playlistId, next) });
  const removeItem = useMutation({ mutationFn: (itemId: string) => changes.removeFromPlaylist(cache, playlistId, itemId) });
  const rename = useMutation({
    mutationFn: (name: string) => changes.renamePlaylist(cache, playlistId, name, view.playlist?.description ?? null),
  });
  const remove = useMutation({ mutationFn: () => changes.deletePlaylist(cache, playlistId) });
  const name = view.playlist?.name;
  return (
    <ListState loading={q.isPending} error={q.error} empty={false} emptyText={null} onRetry={() => void q.refetch()}>
      <section>
        {renaming !== null ? (
          <form
            className="actions"
            onSubmit={(e) => {
              e.preventDefault();
              if (renaming.trim()) {
                rename.mutate(renaming.trim());
                setRenaming(null);
              }
            }}
          >
            <input aria-label={t('playlists.rename')} value={renaming} onChange={(e) => setRenaming(e.target.value)} />
            <button type="submit" disabled={renaming.trim().length === 0}>
              {t('common.add')}
            </button>
            <button type="button" onClick={() => setRenaming(null)}>
              {t('common.back')}
            </button>
          </form>
        ) : (
          <div className="hero">
            <Cover cover={view.playlist?.cover} size="hero" />
            <div>
              <p className="kicker">{t('playlist.kicker')}</p>
              <h1>{name}</h1>
              {view.playlist?.description ? <p>{view.playlist.description}</p> : null}
              <span className="badge">{t('playlists.count', { count: items.length })}</span>
              <div className="actions">
                <button type="button" disabled={playable.length === 0} onClick={() => void player.playAlbum(playable)}>
                  {t('playlists.play')}
                </button>
                <button type="button" disabled={playable.length === 0} onClick={() => void player.addAlbumToEnd(playable)}>
                  {t('context.addToQueue')}
                </button>
                <button type="button" onClick={() => setRenaming(name ?? '')}>
                  {t('playlists.rename')}
                </button>
                <button type="button" onClick={() => void exportPlaylist(playlistId, name, t)}>
                  {t('playlists.export')}
                </button>
                <button type="button" disabled={remove.isPending} onClick={() => remove.mutate()}>
                  {t('playlists.delete')}
                </button>
              </div>
            </div>
          </div>
        )}
        {items.map((item, i) => (
          <div key={item.id} className="playlist-item" data-testid="playlist-item">
            <TrackRow
              track={item.track}
              number={i + 1}
              actions={
                <>
                  <RowPlayActions track={item.track} />
                  <IconButton
                    icon={ArrowUp}
                    label={t('playlists.moveUp')}
                    className="row-hover"
                    disabled={i === 0}
                    onClick={() => order.mutate(moveItem(ids, i, -1)!)}
                  />
                  <IconButton
                    icon={ArrowDown}
                    label={t('playlists.moveDown')}
                    className="row-hover"
                    disabled={i === items.length - 1}
                    onClick={() => order.mutate(moveItem(ids, i, 1)!)}
                  />
                  <IconButton icon={Trash2} label={t('common.remove')} className="row-hover" onClick={() => removeItem.mutate(item.id)} />
                </>
              }
            />
          </div>
        ))}
      </section>
    </ListState>
  );
}
