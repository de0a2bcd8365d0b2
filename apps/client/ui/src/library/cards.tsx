import { Link } from 'react-router-dom';
import { MicVocal } from 'lucide-react';
import { useI18n } from '../i18n/I18nProvider';
import { albumArtist, joinDot, yearOf } from './bits';
import { Cover } from './Cover';
import type { AlbumSummary, ArtistSummary, FolderSummary } from '../api/types/library';

export function AlbumCard({ album }: { album: AlbumSummary }) {
  const { t } = useI18n();
  return (
    <Link className="card-item" to={`/library/albums/${encodeURIComponent(album.id)}`}>
      <Cover cover={album.cover} />
      <strong>{album.title || t('sentinel.unknownAlbum')}</strong>
      <span>{joinDot([albumArtist(album, t), yearOf(album.releaseDate, album.originalDate)])}</span>
      <span>{t('album.tracks', { count: album.trackCount ?? 0 })}</span>
    </Link>
  );
}

export function ArtistCard({ artist }: { artist: ArtistSummary }) {
  const { t, sentinelLabel } = useI18n();
  return (
    <Link className="card-item" to={`/library/artists/${encodeURIComponent(artist.id)}`}>
      {artist.cover ? (
        <Cover cover={artist.cover} />
      ) : (
        <div className="cover cover-card cover-person" aria-hidden="true">
          <MicVocal />
        </div>
      )}
      <strong>{sentinelLabel(artist.sentinel, artist.name) ?? t('sentinel.unknownArtist')}</strong>
      <span>{joinDot([t('artist.albums', { count: artist.albums ?? 0 }), t('artist.tracks', { count: artist.tracks ?? 0 })])}</span>
      {(artist.appearances ?? 0) > 0 ? <span>{t('artist.appearances', { count: artist.appearances })}</span> : null}
    </Link>
  );
}

export function FolderCard({ folder }: { folder: FolderSummary }) {
  const { t } = useI18n();
  const parts = joinDot([
    (folder.subfolderCount ?? 0) > 0 && t('folders.subfolderCount', { count: folder.subfolderCount }),
    (folder.trackCount ?? 0) > 0 && t('album.tracks', { count: folder.trackCount }),
  ]);
  return (
    <Link className="card-item" to={`/library/folders/${encodeURIComponent(folder.id)}`}>
      <Cover cover={folder.cover} />
      <strong>{folder.name}</strong>
      <span>{parts || t('folders.emptyCaption')}</span>
    </Link>
  );
}
