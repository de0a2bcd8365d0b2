import { ChevronLeft, ChevronRight, MicVocal } from 'lucide-react';
import { IconButton } from '../../shell/IconButton';
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Link } from 'react-router-dom';
import { reads } from '../../api/calls';
import { useI18n } from '../../i18n/I18nProvider';
import { albumArtist, Badges, yearOf } from '../../library/bits';
import { AlbumCard, ArtistCard } from '../../library/cards';
import { Cover } from '../../library/Cover';
import { heroCandidates, nextHeroIndex } from '../../library/hero';
import type { AlbumSummary, ArtistSummary } from '../../api/types/library';
import { showMissing, usePaged } from '../../library/usePaged';
import { usePlayer } from '../../player/PlayerProvider';

const HERO_MS = 30_000;

// One of the candidates, another one every 30 s (never the same twice in a
// row) while the pointer or focus is not on the hero.
function useRotating<T>(candidates: T[]) {
  const [index, setIndex] = useState<number | undefined>();
  const held = useRef(false);
  useEffect(() => {
    if (candidates.length === 0) return;
    setIndex((i) => (i === undefined || i >= candidates.length ? nextHeroIndex(candidates.length, undefined) : i));
    if (candidates.length < 2) return;
    const timer = setInterval(() => {
      if (!held.current) setIndex((i) => nextHeroIndex(candidates.length, i));
    }, HERO_MS);
    return () => clearInterval(timer);
  }, [candidates.length]);
  const hold = (on: boolean) => () => {
    held.current = on;
  };
  const holders = { onMouseEnter: hold(true), onMouseLeave: hold(false), onFocus: hold(true), onBlur: hold(false) };
  return { item: index !== undefined ? candidates[index] : undefined, holders };
}

export function AlbumHero({ albums }: { albums: AlbumSummary[] }) {
  const { t } = useI18n();
  const { item: album, holders } = useRotating(heroCandidates(albums));
  if (!album) return null;
  const to = `/library/albums/${encodeURIComponent(album.id)}`;
  return (
    <div className="hero" {...holders}>
      <Link to={to} tabIndex={-1} aria-hidden>
        <Cover cover={album.cover} size="hero" />
      </Link>
      <div>
        <p className="kicker">{t('home.hero.label')}</p>
        <h2>
          <Link to={to}>{album.title || t('sentinel.unknownAlbum')}</Link>
        </h2>
        <p>{albumArtist(album, t)}</p>
        <Badges
          values={[yearOf(album.releaseDate, album.originalDate), album.genre, t('album.tracks', { count: album.trackCount ?? 0 })]}
        />
        <div className="actions">
          <HeroPlay albumId={album.id} />
        </div>
      </div>
    </div>
  );
}

export function ArtistHero({ artists }: { artists: ArtistSummary[] }) {
  const { t, sentinelLabel } = useI18n();
  const { item: artist, holders } = useRotating(heroCandidates(artists));
  if (!artist) return null;
  return (
    <Link className="hero" to={`/library/artists/${encodeURIComponent(artist.id)}`} {...holders} data-testid="artist-hero">
      {artist.cover ? (
        <Cover cover={artist.cover} size="hero" />
      ) : (
        <div className="cover cover-hero cover-person" aria-hidden="true">
          <MicVocal />
        </div>
      )}
      <div>
        <p className="kicker">{t('home.hero.label')}</p>
        <h2>{sentinelLabel(artist.sentinel, artist.name) ?? t('sentinel.unknownArtist')}</h2>
        <p className="badges">
          <span className="badge">{t('artist.albums', { count: artist.albums ?? 0 })}</span>
          <span className="badge">{t('artist.tracks', { count: artist.tracks ?? 0 })}</span>
          {(artist.appearances ?? 0) > 0 ? <span className="badge">{t('artist.appearances', { count: artist.appearances })}</span> : null}
        </p>
      </div>
    </Link>
  );
}

// The hero knows the album only by its summary: its tracks are read when the
// button is pressed.
function HeroPlay({ albumId }: { albumId: string }) {
  const { t } = useI18n();
  const cache = useQueryClient();
  const player = usePlayer();
  const [busy, setBusy] = useState(false);
  const play = async () => {
    setBusy(true);
    try {
      const page = await cache.fetchQuery(reads.albumTracks(albumId, showMissing()));
      await player.playAlbum(page.filter((tr) => tr.available !== false).map((tr) => tr.id));
    } catch {
      // the album stays unplayed; its page shows why
    } finally {
      setBusy(false);
    }
  };
  return (
    <button type="button" disabled={busy} onClick={() => void play()}>
      {t('album.playAll')}
    </button>
  );
}

function Carousel({ heading, children }: { heading: string; children: ReactNode }) {
  const { t } = useI18n();
  const row = useRef<HTMLDivElement>(null);
  const scroll = (dir: number) => {
    const el = row.current;
    if (el) el.scrollBy({ left: dir * Math.max(240, el.clientWidth * 0.8), behavior: 'smooth' });
  };
  return (
    <section>
      <h2>{heading}</h2>
      <IconButton icon={ChevronLeft} label={t('carousel.prev')} onClick={() => scroll(-1)} />
      <IconButton icon={ChevronRight} label={t('carousel.next')} onClick={() => scroll(1)} />
      <div ref={row} className="carousel">
        {children}
      </div>
    </section>
  );
}

export function HomePage() {
  const { t } = useI18n();
  const albums = usePaged<AlbumSummary>(reads.albums(null, showMissing()));
  const artists = usePaged<ArtistSummary>(reads.artists(showMissing()));
  if (albums.q.isPending || artists.q.isPending) return <p>{t('common.loading')}</p>;
  if (albums.items.length === 0 && artists.items.length === 0) {
    return (
      <section>
        <h1>{t('empty.libraryHeading')}</h1>
        <p>{t('empty.libraryHint')}</p>
      </section>
    );
  }
  return (
    <section>
      <h1 className="visually-hidden">{t('nav.home')}</h1>
      <AlbumHero albums={albums.items} />
      <Carousel heading={t('library.albums.heading')}>
        {albums.items.slice(0, 12).map((a) => (
          <AlbumCard key={a.id} album={a} />
        ))}
      </Carousel>
      <Carousel heading={t('library.artists.heading')}>
        {artists.items.slice(0, 12).map((a) => (
          <ArtistCard key={a.id} artist={a} />
        ))}
      </Carousel>
    </section>
  );
}
