import { useQuery } from '@tanstack/react-query';
import { Link } from 'react-router-dom';
import { reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { ListState } from '../library/bits';
import { RowPlayActions, TrackHead, TrackRow } from '../library/TrackRow';
import { shareNote, trendNote } from './stats';
import type { Stats } from '../api/types/collection';

function StatCard({ value, label, note, title = false }: { value: string; label: string; note?: string; title?: boolean }) {
  return (
    <div className="card stat">
      <strong className={title ? 'stat-value stat-title' : 'stat-value'}>{value}</strong>
      <span className="stat-label">{label}</span>
      {note ? <small className="stat-note">{note}</small> : null}
    </div>
  );
}

export function HistoryPage() {
  const { t, formatNumber, formatDate, formatDateTime, formatDuration } = useI18n();
  const stats = useQuery({ ...reads.stats(), retry: false });
  const history = useQuery(reads.history(100));
  const s: Stats = stats.data ?? {};
  const entries = history.data ?? [];
  const columns = [
    { column: 'played', label: t('history.played') },
    { column: 'heard', label: t('history.heard') },
    { column: 'length', label: t('history.length') },
  ];
  return (
    <section>
      <p className="kicker">{t('nav.group.collection')}</p>
      <h1>{t('history.heading')}</h1>
      {(s.totalPlays ?? 0) > 0 ? (
        <section>
          <h2>{t('history.stats.heading')}</h2>
          <div className="stat-grid">
            <StatCard
              value={formatNumber(s.totalPlays!)}
              label={t('stats.plays')}
              note={s.firstPlayedAt ? t('stats.since', { date: formatDate(s.firstPlayedAt) ?? '' }) : undefined}
            />
            <StatCard
              value={formatNumber(s.uniqueTracks ?? 0)}
              label={t('stats.tracks')}
              note={shareNote(s.uniqueTracks ?? 0, s.libraryTracks ?? 0, t)}
            />
            <StatCard
              value={formatDuration(s.listeningMs) ?? '—'}
              label={t('stats.time')}
              note={t('stats.timeWindow', { duration: formatDuration(s.listeningMsWindow) ?? '—' })}
            />
            <StatCard
              value={formatNumber(s.playsWindow ?? 0)}
              label={t('stats.window')}
              note={trendNote(s.playsWindow ?? 0, s.playsPreviousWindow ?? 0, t)}
            />
            <StatCard value={formatNumber(s.newTracksWindow ?? 0)} label={t('stats.new')} note={t('stats.newNote')} />
            {s.topTrack ? (
              <Link className="stat-link" to={`/library/tracks/${encodeURIComponent(s.topTrack.trackId)}`}>
                <StatCard
                  title
                  value={s.topTrack.title || t('track.untitled')}
                  label={t('stats.top')}
                  note={[t('stats.topPlays', { count: s.topTrack.plays }), s.topTrack.artist].filter(Boolean).join(' · ')}
                />
              </Link>
            ) : null}
          </div>
        </section>
      ) : null}
      <ListState
        loading={history.isPending}
        error={history.error}
        empty={entries.length === 0}
        emptyText={t('empty.history')}
        onRetry={() => void history.refetch()}
      >
        <TrackHead columns={columns} />
        {entries.map((e, i) => (
          <TrackRow
            key={`${e.playedAt}-${i}`}
            track={e.track}
            number={i + 1}
            badges={
              <>
                {e.completed ? <span className="badge">{t('history.completed')}</span> : null}
                {e.context ? <span className="badge">{t(`history.context.${e.context}`) || e.context}</span> : null}
              </>
            }
            facts={[
              { ...columns[0], value: formatDateTime(e.playedAt) ?? '—' },
              { ...columns[1], value: formatDuration(e.watchedMs) ?? '—' },
              { ...columns[2], value: formatDuration(e.track.durationMs) ?? '—' },
            ]}
            actions={<RowPlayActions track={e.track} />}
          />
        ))}
      </ListState>
    </section>
  );
}
