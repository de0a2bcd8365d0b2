import './radio.css';
import { useInfiniteQuery, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { changes, reads } from '../api/calls';
import type { FavoritesView } from '../api/types/collection';
import { useI18n } from '../i18n/I18nProvider';
import { ListState } from '../library/bits';
import { usePlayer } from '../player/PlayerProvider';
import { BITRATE_STEPS, SORTS, type RadioFilters, type Sort } from '../api/stations';
import { CODECS, DEFAULT_FILTERS, TAG_CHIPS } from './paging';
import type { RadioFacet, StationPage, Station } from '../api/types/radio';
import { useRadioPlayer } from './radioPlayer';
import { radioReason } from './reason';
import { StationCard } from './StationCard';

const facets = (list: RadioFacet[] | undefined) => (list ?? []).filter((f) => f.name !== '');

// What the favorites read says about radio stations: their uuids.
const favoriteRadios = (data: FavoritesView | undefined) => new Set((data?.radios ?? []).map((r) => r.stationUuid));

export function favoriteSnapshot(station: Station) {
  return {
    label: station.name,
    codec: station.codec ?? undefined,
    bitrate: station.bitrate ?? undefined,
    ...(station.favicon ? { favicon: station.favicon } : {}),
  };
}

function bitrateWords(step: number, t: (key: string, values?: Record<string, string | number>) => string): string {
  if (step === 0) return t('radio.bitrate.any');
  if (step === BITRATE_STEPS.length - 1) return t('radio.bitrate.hires');
  return t('radio.bitrate', { bitrate: BITRATE_STEPS[step] });
}

function Filters({ filters, onChange }: { filters: RadioFilters; onChange: (f: RadioFilters) => void }) {
  const { t } = useI18n();
  const [typed, setTyped] = useState(filters.query);
  const countries = useQuery(reads.radioCountries());
  const tags = useQuery(reads.radioTags());
  const set = (change: Partial<RadioFilters>) => onChange({ ...filters, ...change });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    set({ query: typed.trim() });
  };
  return (
    <div className="radio-filters">
      <form role="search" aria-label={t('radio.search.placeholder')} onSubmit={submit}>
        <input
          type="search"
          aria-label={t('radio.search.placeholder')}
          placeholder={t('radio.search.placeholder')}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
        />
        <button type="submit">{t('radio.search.submit')}</button>
      </form>
      <label>
        {t('radio.sort.label')}{' '}
        <select value={filters.sort} onChange={(e) => set({ sort: e.target.value as Sort })}>
          {SORTS.map((sort) => (
            <option key={sort} value={sort}>
              {t(`radio.sort.${sort}`)}
            </option>
          ))}
        </select>
      </label>
      <label>
        {t('radio.country.label')}{' '}
        <select value={filters.country ?? ''} onChange={(e) => set({ country: e.target.value || null })}>
          <option value="">{t('radio.country.any')}</option>
          {facets(countries.data).map((c) => (
            <option key={c.name} value={c.name}>
              {c.name}
            </option>
          ))}
        </select>
      </label>
      <label>
        {t('radio.codec.label')}{' '}
        <select value={filters.codec ?? ''} onChange={(e) => set({ codec: e.target.value || null })}>
          <option value="">{t('radio.codec.any')}</option>
          {CODECS.map((codec) => (
            <option key={codec} value={codec}>
              {codec}
            </option>
          ))}
        </select>
      </label>
      <label>
        {t('radio.bitrate.label')}: {bitrateWords(filters.bitrateStep, t)}{' '}
        <input
          type="range"
          min={0}
          max={BITRATE_STEPS.length - 1}
          step={1}
          value={filters.bitrateStep}
          aria-label={t('radio.bitrate.label')}
          onChange={(e) => set({ bitrateStep: Number(e.target.value) })}
        />
      </label>
      <section className="radio-tags" aria-label={t('radio.tags.heading')}>
        <h2>{t('radio.tags.heading')}</h2>
        <button type="button" aria-pressed={filters.tag === null} onClick={() => set({ tag: null })}>
          {t('radio.tags.all')}
        </button>
        {facets(tags.data)
          .slice(0, TAG_CHIPS)
          .map((tag) => (
            <button key={tag.name} type="button" aria-pressed={filters.tag === tag.name} onClick={() => set({ tag: tag.name })}>
              {tag.name}
            </button>
          ))}
      </section>
    </div>
  );
}

export function RadioPage() {
  const { t, errorMessage } = useI18n();
  const cache = useQueryClient();
  const player = usePlayer();
  const radio = useRadioPlayer();
  const [filters, setFilters] = useState<RadioFilters>(DEFAULT_FILTERS);
  // The query key holds every filter, so a change starts again at offset 0.
  const list = useInfiniteQuery(reads.radioStations(filters));
  const favorites = useQuery(reads.favorites());
  const favorited = favoriteRadios(favorites.data);
  const favorite = useMutation({
    mutationFn: (station: Station) =>
      favorited.has(station.stationUuid)
        ? changes.unfavorite(cache, 'radio', station.stationUuid)
        : changes.favorite(cache, 'radio', station.stationUuid, favoriteSnapshot(station)),
  });

  const pages: StationPage[] = list.data?.pages ?? [];
  const stations = pages.flatMap((page) => page.stations ?? []);
  const partial = pages.some((page) => page.partial);
  return (
    <section className="radio-page">
      <p className="kicker">{t('nav.group.library')}</p>
      <h1>{t('library.radio.heading')}</h1>
      {/* On air only while the sound plays; a failure says why. */}
      {radio.station && radio.playing ? <p className="notice">{t('radio.nowInBar')}</p> : null}
      {radio.station && !radio.playing && radio.loading ? <p className="notice">{t('radio.connecting')}</p> : null}
      {radio.station && radio.error ? (
        <p className="error" role="alert">
          {t('radio.failed', { station: radio.station.name, reason: radioReason(radio, t, errorMessage) })}
        </p>
      ) : null}
      <Filters filters={filters} onChange={setFilters} />
      <ListState
        loading={list.isPending}
        error={list.isError && stations.length === 0 ? list.error : undefined}
        empty={stations.length === 0}
        emptyText={t(partial ? 'radio.emptyPartial' : 'radio.empty')}
        onRetry={() => void list.refetch()}
      >
        <div className="card-grid">
          {stations.map((station, i) => {
            const current = radio.station?.stationUuid === station.stationUuid;
            return (
              <StationCard
                key={`${station.stationUuid}-${i}`}
                station={station}
                current={current}
                playing={current && radio.playing}
                loading={current && radio.loading}
                favorited={favorited.has(station.stationUuid)}
                favoritePending={favorite.isPending}
                onPlay={() => void player.playRadio(station)}
                onToggleFavorite={() => favorite.mutate(station)}
              />
            );
          })}
        </div>
        {partial ? <p className="hint">{t('radio.poolPartial')}</p> : null}
        {list.isFetchNextPageError ? (
          <p className="error" role="alert">
            {errorMessage(list.error)}
          </p>
        ) : null}
        {list.hasNextPage && !list.isFetchNextPageError ? (
          <button type="button" disabled={list.isFetchingNextPage} onClick={() => void list.fetchNextPage()}>
            {list.isFetchingNextPage ? t('radio.loadingMore') : t('radio.showMore')}
          </button>
        ) : null}
      </ListState>
    </section>
  );
}
