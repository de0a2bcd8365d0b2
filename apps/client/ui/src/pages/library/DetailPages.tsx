import type { ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link, useParams } from 'react-router-dom';
import { reads } from '../../api/calls';
import { useI18n } from '../../i18n/I18nProvider';
import { ArtworkGallery } from '../../library/ArtworkGallery';
import { albumArtist, Badges, joinDot, ListState, yearOf } from '../../library/bits';
import { AlbumCard, FolderCard } from '../../library/cards';
import { FavoriteButton, RatingStars } from '../../library/controls';
import { Cover } from '../../library/Cover';
import { CoverUpload } from '../../library/CoverUpload';
import { ExternalCard } from '../../library/ExternalCard';
import { CardGrid } from '../../library/lists';
import { usePlayer } from '../../player/PlayerProvider';
import { RowPlayActions, TrackRow } from '../../library/TrackRow';
import type { AlbumSummary, TrackSummary } from '../../api/types/library';
import { showMissing, usePaged } from '../../library/usePaged';

function PlayAll({ tracks, playKey }: { tracks: TrackSummary[]; playKey: string }) {
  const { t } = useI18n();
  const player = usePlayer();
  const ids = tracks.filter((tr) => tr.available !== false).map((tr) => tr.id);
  return (
    <>
      <button type="button" disabled={ids.length === 0} onClick={() => void player.playAlbum(ids)}>
        {t(playKey)}
      </button>
      <button type="button" disabled={ids.length === 0} onClick={() => void player.addAlbumToEnd(ids)}>
        {t('context.addToQueue')}
      </button>
    </>
  );
}

// Disc labels only when the album spans more than one disc.
export function multiDisc(album: AlbumSummary | undefined, tracks: TrackSummary[]): boolean {
  return (album?.discTotal ?? 0) > 1 || tracks.some((tr) => (tr.discNumber ?? 1) > 1);
}

// The picture controls are folded away, so that the hero leaves room for the
// tracks below it.
function ManagePictures({ children }: { children: ReactNode }) {
  const { t } = useI18n();
  return (
    <details className="hero-manage">
      <summary>{t('cover.manage')}</summary>
      {children}
    </details>
  );
}

const fullerDate = (date: string | undefined, year: string | undefined) => (date && date !== year ? date : undefined);

export function AlbumPage() {
  const { albumId = '' } = useParams();
  const { t, formatDuration, formatDate } = useI18n();
  const album = useQuery(reads.album(albumId, showMissing()));
  const tracksQ = useQuery(reads.albumTracks(albumId, showMissing()));
  const a = album.data;
  const tracks = tracksQ.data ?? [];
  const discs = multiDisc(a, tracks);
  let lastDisc: number | undefined;
  return (
    <ListState loading={album.isPending} error={album.error} empty={false} emptyText={null} onRetry={() => void album.refetch()}>
      <section>
        <div className="hero">
          <Cover cover={a?.cover} size="hero" />
          <div>
            <p className="kicker">{t('album.kicker')}</p>
            <h1>{a?.title || t('sentinel.unknownAlbum')}</h1>
            {albumArtist(a, t) ? (
              <p>
                {a?.artistId ? (
                  <Link to={`/library/artists/${encodeURIComponent(a.artistId)}`}>{t('album.by', { artist: albumArtist(a, t) })}</Link>
                ) : (
                  t('album.by', { artist: albumArtist(a, t) })
                )}
              </p>
            ) : null}
            <Badges
              values={[
                yearOf(a?.releaseDate, a?.originalDate),
                a?.genre,
                t('album.tracks', { count: a?.trackCount ?? tracks.length }),
                formatDuration(a?.durationMs),
                a?.compilation && t('sentinel.variousArtists'),
              ]}
            />
            <div className="actions">
              <PlayAll tracks={tracks} playKey="album.playAll" />
              <FavoriteButton kind="album" id={albumId} />
              <RatingStars kind="album" id={albumId} />
            </div>
            <ManagePictures>
              <CoverUpload kind="album" id={albumId} cover={a?.cover} />
            </ManagePictures>
            {/* The date here only when it says more than the year beside the title. */}
            <p className="meta">
              {joinDot([
                fullerDate(formatDate(a?.releaseDate ?? a?.originalDate), yearOf(a?.releaseDate, a?.originalDate)),
                a?.label,
                a?.catalogNumber,
              ])}
            </p>
          </div>
        </div>
        <div className="track-list">
          {tracks.map((tr, i) => {
            const disc = tr.discNumber ?? 1;
            const label = discs && disc !== lastDisc ? <h3 key={`d${disc}`}>{t('album.disc', { number: disc })}</h3> : null;
            lastDisc = disc;
            return (
              <div key={tr.id}>
                {label}
                <TrackRow
                  track={tr}
                  hideAlbum
                  number={tr.trackNumber ?? i + 1}
                  titleSuffix={tr.movement ? <span> — {tr.movement}</span> : null}
                  actions={<RowPlayActions track={tr} />}
                />
              </div>
            );
          })}
        </div>
        <ArtworkGallery kind="album" id={albumId} />
        <ExternalCard kind="album" id={albumId} />
      </section>
    </ListState>
  );
}

function CreditTrackList({ artistId, relation, heading }: { artistId: string; relation: string; heading: string }) {
  const { t } = useI18n();
  const { q, items, hasMore, loadingMore, loadMore } = usePaged<TrackSummary>(reads.tracks(artistId, relation, showMissing()));
  return (
    <section>
      <h2>{t(heading)}</h2>
      {q.isPending ? <p>{t('common.loading')}</p> : null}
      {items.map((tr) => (
        <TrackRow
          key={tr.id}
          track={tr}
          badges={(tr.artistRoles ?? [])
            .filter((r) => r !== 'artist' && r !== 'album_artist')
            .map((r) => (
              <span key={r} className="badge">
                {creditRoleLabel(r, t)}
              </span>
            ))}
          actions={<RowPlayActions track={tr} />}
        />
      ))}
      {q.isFetchNextPageError || (q.error && items.length > 0) ? <p role="alert">{t('common.loadFailed')}</p> : null}
      {hasMore ? (
        <button type="button" disabled={loadingMore} onClick={loadMore}>
          {loadingMore ? t('common.loading') : t('common.showMore')}
        </button>
      ) : null}
    </section>
  );
}

const CREDIT_KEYS: Record<string, string> = {
  artist: 'creditRole.artist',
  album_artist: 'creditRole.albumArtist',
  feat: 'creditRole.feat',
  composer: 'creditRole.composer',
  conductor: 'creditRole.conductor',
  lyricist: 'creditRole.lyricist',
};

export function creditRoleLabel(role: string, t: (k: string) => string): string {
  return CREDIT_KEYS[role] ? t(CREDIT_KEYS[role]) : role;
}

export function ArtistPage() {
  const { artistId = '' } = useParams();
  const { t, sentinelLabel } = useI18n();
  const artist = useQuery(reads.artist(artistId, showMissing()));
  const a = artist.data;
  const albums = usePaged<AlbumSummary>(reads.albums(artistId, showMissing()));
  const images = useQuery(reads.ownerImages('artist', artistId));
  const portrait = images.data?.[0] ?? a?.cover;
  return (
    <ListState loading={artist.isPending} error={artist.error} empty={false} emptyText={null} onRetry={() => void artist.refetch()}>
      <section>
        <div className="hero">
          <Cover cover={portrait} size="hero" />
          <div>
            <p className="kicker">{t('artist.kicker')}</p>
            <h1>{sentinelLabel(a?.sentinel, a?.name) ?? t('sentinel.unknownArtist')}</h1>
            <p className="badges">
              <span className="badge">{t('artist.albums', { count: a?.albums ?? 0 })}</span>
              <span className="badge">{t('artist.tracks', { count: a?.tracks ?? 0 })}</span>
              {(a?.appearances ?? 0) > 0 ? <span className="badge">{t('artist.appearances', { count: a?.appearances })}</span> : null}
            </p>
            <div className="actions">
              <FavoriteButton kind="artist" id={artistId} />
              <RatingStars kind="artist" id={artistId} />
            </div>
            <ManagePictures>
              <CoverUpload kind="artist" id={artistId} cover={a?.cover} />
            </ManagePictures>
          </div>
        </div>
        <h2>{t('library.albums.heading')}</h2>
        <CardGrid
          items={albums.items}
          itemKey={(x) => x.id}
          renderCard={(x) => <AlbumCard album={x} />}
          hasMore={albums.hasMore}
          loadMore={albums.loadMore}
        />
        <CreditTrackList artistId={artistId} relation="performing" heading="artist.performing.heading" />
        {(a?.appearances ?? 0) > 0 ? <CreditTrackList artistId={artistId} relation="credit" heading="artist.appearances.heading" /> : null}
        <ArtworkGallery kind="artist" id={artistId} />
        <ExternalCard kind="artist" id={artistId} />
      </section>
    </ListState>
  );
}

export function FolderPage() {
  const { folderId = '' } = useParams();
  const { t, formatDuration } = useI18n();
  const folder = useQuery(reads.folder(folderId));
  const subs = useQuery(reads.folderSubfolders(folderId));
  const own = useQuery(reads.folderTracks(folderId, false));
  const all = useQuery(reads.folderTracks(folderId, true));
  const f = folder.data;
  const subfolders = subs.data ?? [];
  const tracks = own.data ?? [];
  return (
    <ListState loading={folder.isPending} error={folder.error} empty={false} emptyText={null} onRetry={() => void folder.refetch()}>
      <section>
        <nav className="crumbs">
          <Link to="/library/folders">{t('library.folders.heading')}</Link>
          {(f?.ancestors ?? []).map((a) => (
            <span key={a.id}>
              {' / '}
              <Link to={`/library/folders/${encodeURIComponent(a.id)}`}>{a.name}</Link>
            </span>
          ))}
          <span> / {f?.name}</span>
        </nav>
        <div className="hero">
          <Cover cover={f?.cover} size="hero" />
          <div>
            <p className="kicker">{t('folder.kicker')}</p>
            <h1>{f?.name || t('nav.folders')}</h1>
            <p className="badges">
              {(f?.trackCount ?? 0) > 0 ? <span className="badge">{t('album.tracks', { count: f?.trackCount })}</span> : null}
              {(f?.durationMs ?? 0) > 0 ? <span className="badge">{formatDuration(f?.durationMs)}</span> : null}
            </p>
            <div className="actions">
              <PlayAll tracks={all.data ?? []} playKey="folders.play" />
              <FavoriteButton kind="folder" id={folderId} />
            </div>
          </div>
        </div>
        <h2>{t('folders.subfolders')}</h2>
        {subfolders.length === 0 ? (
          <p>{t('folders.empty')}</p>
        ) : (
          <CardGrid items={subfolders} itemKey={(x) => x.id} renderCard={(x) => <FolderCard folder={x} />} />
        )}
        <h2>{t('library.tracks.heading')}</h2>
        {tracks.map((tr, i) => (
          <TrackRow key={tr.id} track={tr} number={tr.trackNumber ?? i + 1} actions={<RowPlayActions track={tr} />} />
        ))}
      </section>
    </ListState>
  );
}
