import { useQuery } from '@tanstack/react-query';
import { reads } from '../../api/calls';
import { useI18n } from '../../i18n/I18nProvider';
import { ListState } from '../../library/bits';
import { AlbumCard, ArtistCard, FolderCard } from '../../library/cards';
import { CardGrid, VirtualList } from '../../library/lists';
import { TrackMenu, TrackRow } from '../../library/TrackRow';
import type { AlbumSummary, ArtistSummary, TrackSummary } from '../../api/types/library';
import { showMissing, usePaged } from '../../library/usePaged';
import { AlbumHero, ArtistHero } from './HomePage';

export function AlbumsPage() {
  const { t } = useI18n();
  const { q, items, hasMore, loadMore } = usePaged<AlbumSummary>(reads.albums(null, showMissing()));
  return (
    <section>
      <p className="kicker">{t('nav.group.library')}</p>
      <h1>{t('library.albums.heading')}</h1>
      <AlbumHero albums={items} />
      <ListState
        loading={q.isPending}
        error={q.error}
        empty={items.length === 0}
        emptyText={t('empty.albums')}
        onRetry={() => void q.refetch()}
      >
        <CardGrid items={items} itemKey={(a) => a.id} renderCard={(a) => <AlbumCard album={a} />} hasMore={hasMore} loadMore={loadMore} />
      </ListState>
    </section>
  );
}

export function ArtistsPage() {
  const { t } = useI18n();
  const { q, items, hasMore, loadMore } = usePaged<ArtistSummary>(reads.artists(showMissing()));
  return (
    <section>
      <p className="kicker">{t('nav.group.library')}</p>
      <h1>{t('library.artists.heading')}</h1>
      <ArtistHero artists={items} />
      <p className="hint">{t('artists.hint')}</p>
      <ListState
        loading={q.isPending}
        error={q.error}
        empty={items.length === 0}
        emptyText={
          <>
            <p>{t('empty.artists')}</p>
            <p>{t('empty.libraryHint')}</p>
          </>
        }
        onRetry={() => void q.refetch()}
      >
        <CardGrid items={items} itemKey={(a) => a.id} renderCard={(a) => <ArtistCard artist={a} />} hasMore={hasMore} loadMore={loadMore} />
      </ListState>
    </section>
  );
}

export function TracksPage() {
  const { t } = useI18n();
  const { q, items, hasMore, loadingMore, loadMore } = usePaged<TrackSummary>(reads.tracks(null, null, showMissing()));
  return (
    <section className="page-fill">
      <p className="kicker">{t('nav.group.library')}</p>
      <h1>{t('library.tracks.heading')}</h1>
      <ListState
        loading={q.isPending}
        error={q.error}
        empty={items.length === 0}
        emptyText={t('empty.tracks')}
        onRetry={() => void q.refetch()}
      >
        <VirtualList
          items={items}
          itemKey={(tr) => tr.id}
          rowHeight={64}
          hasMore={hasMore}
          loadingMore={loadingMore}
          loadMore={loadMore}
          renderRow={(tr) => (
            <TrackRow track={tr} number={tr.trackNumber ?? '—'} actions={tr.available !== false ? <TrackMenu track={tr} links /> : null} />
          )}
        />
      </ListState>
    </section>
  );
}

export function FoldersPage() {
  const { t } = useI18n();
  const q = useQuery(reads.folderRoots());
  const items = q.data ?? [];
  return (
    <section>
      <p className="kicker">{t('nav.group.library')}</p>
      <h1>{t('library.folders.heading')}</h1>
      <ListState
        loading={q.isPending}
        error={q.error}
        empty={items.length === 0}
        emptyText={t('folders.empty')}
        onRetry={() => void q.refetch()}
      >
        <CardGrid items={items} itemKey={(f) => f.id} renderCard={(f) => <FolderCard folder={f} />} />
      </ListState>
    </section>
  );
}
