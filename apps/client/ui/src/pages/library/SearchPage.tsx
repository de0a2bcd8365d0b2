import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { Link, useSearchParams } from 'react-router-dom';
import { reads } from '../../api/calls';
import { useI18n } from '../../i18n/I18nProvider';
import { albumArtist, Highlight, joinDot } from '../../library/bits';
import { Cover } from '../../library/Cover';
import { foldText } from '../../library/searchFold';
import { TrackRow } from '../../library/TrackRow';
import { showMissing, usePaged } from '../../library/usePaged';
import type { AlbumSummary } from '../../api/types/library';
import { Choices } from '../../shell/Choices';

const KINDS = [
  [null, 'search.all'],
  ['artists', 'nav.artists'],
  ['albums', 'nav.albums'],
  ['tracks', 'nav.tracks'],
] as const;

export const SEARCH_DELAY_MS = 250;
const HITS = 20;

// No hit: the hint to add a folder only while the library holds no album
// (the same read as the albums page, so mostly from the cache).
function NoHits({ query }: { query: string }) {
  const { t } = useI18n();
  const albums = usePaged<AlbumSummary>(reads.albums(null, showMissing()));
  const known = albums.q.isSuccess ? (albums.items.length === 0 ? 'empty' : 'full') : undefined;
  return (
    <div data-library={known}>
      <p>{t('search.none', { query })}</p>
      {known === 'empty' ? <p>{t('empty.libraryHint')}</p> : null}
    </div>
  );
}

export function SearchPage() {
  const { t, sentinelLabel } = useI18n();
  const [params] = useSearchParams();
  const typed = params.get('q') ?? '';
  const [text, setText] = useState(typed);
  const [kind, setKind] = useState<string | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setText(typed), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [typed]);
  const ready = [...foldText(text)].length >= 3;
  const q = useQuery({ ...reads.search(text, kind, HITS, showMissing()), enabled: ready });
  const artists = q.data?.artists.map((hit) => hit.artist) ?? [];
  const albums = q.data?.albums.map((hit) => hit.album) ?? [];
  const tracks = q.data?.tracks.map((hit) => hit.track) ?? [];
  const none = ready && q.isSuccess && artists.length + albums.length + tracks.length === 0;
  return (
    <section>
      <h1>{t('search.heading')}</h1>
      <Choices
        look="spaced"
        role="group"
        options={KINDS}
        keyOf={([, label]) => label}
        chosen={([k]) => kind === k}
        onChoose={([k]) => setKind(k)}
      >
        {([, label]) => t(label)}
      </Choices>
      {!ready ? <p className="hint">{t('search.hint')}</p> : null}
      {ready && q.isPending ? <p>{t('common.loading')}</p> : null}
      {none ? <NoHits query={text} /> : null}
      {ready && artists.length > 0 ? (
        <section>
          <h2>{t('nav.artists')}</h2>
          {artists.map((a) => {
            const name = sentinelLabel(a.sentinel, a.name) ?? t('sentinel.unknownArtist');
            return (
              <Link key={a.id} className="search-hit" to={`/library/artists/${encodeURIComponent(a.id)}`}>
                <strong>
                  <Highlight text={name} needle={text} />
                </strong>{' '}
                <span>{joinDot([t('artist.albums', { count: a.albums ?? 0 }), t('artist.tracks', { count: a.tracks ?? 0 })])}</span>
              </Link>
            );
          })}
        </section>
      ) : null}
      {ready && albums.length > 0 ? (
        <section>
          <h2>{t('nav.albums')}</h2>
          {albums.map((a) => (
            <Link key={a.id} className="search-hit" to={`/library/albums/${encodeURIComponent(a.id)}`}>
              <Cover cover={a.cover} size="row" />
              <strong>
                <Highlight text={a.title || t('sentinel.unknownAlbum')} needle={text} />
              </strong>{' '}
              {albumArtist(a, t) ? <span>{t('album.by', { artist: albumArtist(a, t) })}</span> : null}{' '}
              <span>{t('album.tracks', { count: a.trackCount ?? 0 })}</span>
            </Link>
          ))}
        </section>
      ) : null}
      {ready && tracks.length > 0 ? (
        <section>
          <h2>{t('nav.tracks')}</h2>
          {tracks.map((tr) => (
            <TrackRow
              key={tr.id}
              track={tr}
              href={tr.albumId ? `/library/albums/${encodeURIComponent(tr.albumId)}` : undefined}
              title={<Highlight text={tr.title || t('track.untitled')} needle={text} />}
            />
          ))}
        </section>
      ) : null}
    </section>
  );
}
