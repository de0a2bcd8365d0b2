import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Heart } from 'lucide-react';
import { Link, Navigate, useParams } from 'react-router-dom';
import { changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { ListState } from '../library/bits';
import { AlbumCard, ArtistCard, FolderCard } from '../library/cards';
import { CardGrid } from '../library/lists';
import { TrackMenu, TrackRow } from '../library/TrackRow';
import type { FavoritesView } from '../api/types/collection';
import { usePlayer } from '../player/PlayerProvider';
import { useRadioPlayer } from '../radio/radioPlayer';
import type { Station } from '../api/types/radio';
import { StationCard } from '../radio/StationCard';
import { FAVORITE_KINDS } from './stats';

type Kind = (typeof FAVORITE_KINDS)[number];
const GROUP = { radio: 'radios', album: 'albums', artist: 'artists', track: 'tracks', folder: 'folders' } as const satisfies Record<
  Kind,
  keyof FavoritesView
>;
const LABEL: Record<Kind, string> = {
  radio: 'nav.radio',
  album: 'nav.albums',
  artist: 'nav.artists',
  track: 'nav.tracks',
  folder: 'nav.folders',
};
const KICKER: Record<Kind, string> = {
  radio: 'radio.kicker',
  album: 'album.kicker',
  artist: 'artist.kicker',
  track: 'track.kicker',
  folder: 'folder.kicker',
};
const PAGE: Partial<Record<Kind, string>> = { album: 'albums', artist: 'artists', track: 'tracks', folder: 'folders' };

const countOf = (data: FavoritesView | undefined, kind: Kind) => data?.[GROUP[kind]].length ?? 0;
const isKind = (kind: string): kind is Kind => (FAVORITE_KINDS as readonly string[]).includes(kind);

function Unfavorite({ kind, id }: { kind: string; id: string }) {
  const { t } = useI18n();
  const cache = useQueryClient();
  const m = useMutation({ mutationFn: () => changes.unfavorite(cache, kind, id) });
  return (
    <button
      type="button"
      className="favorite"
      aria-pressed="true"
      aria-label={t('context.unfavorite')}
      disabled={m.isPending}
      onClick={() => m.mutate()}
    >
      <Heart aria-hidden="true" fill="currentColor" />
    </button>
  );
}

// Favorite stations as station cards; the heart removes the favorite.
function FavoriteStations({ stations }: { stations: Station[] }) {
  const cache = useQueryClient();
  const player = usePlayer();
  const radio = useRadioPlayer();
  const m = useMutation({ mutationFn: (id: string) => changes.unfavorite(cache, 'radio', id) });
  return (
    <div className="card-grid">
      {stations.map((station) => {
        const current = radio.station?.stationUuid === station.stationUuid;
        return (
          <StationCard
            key={station.stationUuid}
            station={station}
            current={current}
            playing={current && radio.playing}
            loading={current && radio.loading}
            favorited
            favoritePending={m.isPending}
            onPlay={() => void player.playRadio(station)}
            onToggleFavorite={() => m.mutate(station.stationUuid)}
          />
        );
      })}
    </div>
  );
}

export function FavoritesPage() {
  const { t } = useI18n();
  const player = usePlayer();
  const q = useQuery(reads.favorites());
  const counts = FAVORITE_KINDS.map((k) => [k, countOf(q.data, k)] as const);
  const recent = q.data?.recent ?? [];
  const empty = counts.every(([, n]) => n === 0);
  return (
    <section>
      <p className="kicker">{t('nav.group.collection')}</p>
      <h1>{t('favorites.heading')}</h1>
      <ListState loading={q.isPending} error={q.error} empty={empty} emptyText={t('empty.favorites')} onRetry={() => void q.refetch()}>
        <div className="card-grid">
          {counts.map(([k, n]) => (
            <Link key={k} className={n === 0 ? 'card fav-block empty' : 'card fav-block'} to={`/favorites/${k}`}>
              <strong>{t(LABEL[k])}</strong> <span>{n}</span>
            </Link>
          ))}
        </div>
        <h2>{t('favorites.recent.heading')}</h2>
        <ul className="paths">
          {recent.map((r) => {
            const kind = isKind(r.kind) ? r.kind : undefined;
            return (
              <li key={`${r.kind}-${r.id}`} className="list-row" data-testid="favorite-recent">
                <div className="list-main">
                  {kind && PAGE[kind] ? (
                    <Link to={`/library/${PAGE[kind]}/${encodeURIComponent(r.id)}`}>{r.title}</Link>
                  ) : (
                    <span>{r.title}</span>
                  )}
                  {r.subtitle ? <div className="track-sub">{r.subtitle}</div> : null}
                </div>
                {kind ? <span className="badge">{t(KICKER[kind])}</span> : null}
                {kind === 'radio' ? (
                  <button type="button" onClick={() => void player.playRadio({ stationUuid: r.id, name: r.title ?? '' })}>
                    {t('radio.play')}
                  </button>
                ) : null}
                {kind ? <Unfavorite kind={kind} id={r.id} /> : null}
              </li>
            );
          })}
        </ul>
      </ListState>
    </section>
  );
}

export function FavoritesKindPage() {
  const { kind = '' } = useParams();
  const { t } = useI18n();
  const q = useQuery(reads.favorites());
  if (!isKind(kind)) return <Navigate to="/favorites" replace />;
  const data = q.data;
  const empty = countOf(data, kind) === 0;
  const withHeart = (id: string, node: React.ReactNode) => (
    <div className="fav-card">
      {node}
      <Unfavorite kind={kind} id={id} />
    </div>
  );
  const cards = <T extends { id: string }>(items: readonly T[], card: (item: T) => React.ReactNode) => (
    <CardGrid items={items} itemKey={(x) => x.id} renderCard={(x) => withHeart(x.id, card(x))} />
  );
  return (
    <section>
      <p className="kicker">{t('favorites.heading')}</p>
      <h1>{t(LABEL[kind])}</h1>
      <Link to="/favorites">{t('common.back')}</Link>
      <ListState loading={q.isPending} error={q.error} empty={empty} emptyText={t('empty.favorites')} onRetry={() => void q.refetch()}>
        {!data ? null : kind === 'track' ? (
          data.tracks.map((tr) => (
            <TrackRow
              key={tr.id}
              track={tr}
              actions={
                <>
                  <Unfavorite kind="track" id={tr.id} />
                  {tr.available !== false ? <TrackMenu track={tr} links /> : null}
                </>
              }
            />
          ))
        ) : kind === 'radio' ? (
          <FavoriteStations stations={data.radios} />
        ) : kind === 'album' ? (
          cards(data.albums, (album) => <AlbumCard album={album} />)
        ) : kind === 'artist' ? (
          cards(data.artists, (artist) => <ArtistCard artist={artist} />)
        ) : (
          cards(data.folders, (folder) => <FolderCard folder={folder} />)
        )}
      </ListState>
    </section>
  );
}
