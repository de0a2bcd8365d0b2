import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { OutsideLink } from './links';
import type { ExternalInfo, ExternalView } from '../api/types/library';
import './artwork.css';

// The notice for an id whose stored answer is not (or not yet) readable.
export function attemptNotice(attempt: ExternalView['attempt']): string {
  if (!attempt) return 'external.notAsked';
  if (attempt.state === 'queued') return 'external.queued';
  switch (attempt.outcome) {
    case 'not_found':
      return 'external.notFound';
    case 'refused':
      return 'external.refused';
    case 'error':
      return 'external.error';
    case 'found':
      return 'external.unreadable';
    default:
      return 'external.waiting';
  }
}

const present = (v: string | null | undefined): v is string => typeof v === 'string' && v.length > 0;

function InfoRows({ info }: { info: ExternalInfo }) {
  const { t } = useI18n();
  const span =
    info.lifeSpan && (present(info.lifeSpan.begin) || present(info.lifeSpan.end))
      ? `${info.lifeSpan.begin ?? ''}–${info.lifeSpan.end ?? ''}`
      : undefined;
  const rows: [string, string | undefined | null][] = [
    ['external.canonical', info.canonical],
    ['external.sortName', info.sortName],
    ['external.disambiguation', info.disambiguation],
    ['external.area', info.area],
    ['external.lifeSpan', span],
    ['external.firstRelease', info.firstReleaseDate],
  ];
  return (
    <dl>
      {rows
        .filter((row): row is [string, string] => present(row[1]))
        .map(([key, value]) => (
          <div key={key}>
            <dt>{t(key)}</dt>
            <dd>{value}</dd>
          </div>
        ))}
    </dl>
  );
}

export function ExternalCard({ kind, id }: { kind: 'album' | 'artist'; id: string }) {
  const { t, formatDate, errorMessage } = useI18n();
  const cache = useQueryClient();
  const q = useQuery(reads.external(kind, id));
  const refresh = useMutation({ mutationFn: () => changes.refreshExternal(cache, kind, id) });
  const view = q.data;
  const hasId = typeof view?.mbid === 'string';
  const info = view?.info ?? null;
  let body;
  if (q.isPending) body = <p>{t('common.loading')}</p>;
  else if (q.error) body = <p role="alert">{errorMessage(q.error)}</p>;
  else if (!hasId) body = <p>{t('external.noId')}</p>;
  else if (!info) {
    const lastError = view?.attempt?.lastError;
    body = (
      <p data-testid="external-notice">
        {t(attemptNotice(view?.attempt))}
        {lastError ? ` · ${lastError}` : ''}
      </p>
    );
  } else {
    const pills = [info.entityType, ...(info.entitySecondaryTypes ?? [])].filter(present);
    body = (
      <>
        <InfoRows info={info} />
        {pills.length > 0 ? (
          <p>
            {pills.map((p) => (
              <span key={p} className="pill">
                {p}
              </span>
            ))}
          </p>
        ) : null}
        {(info.aliases ?? []).length > 0 ? (
          <p>
            {t('external.aliases')}:{' '}
            {(info.aliases ?? []).map((a, i) => (
              <span key={`${a.name}-${i}`}>
                {i > 0 ? ', ' : ''}
                {a.name}
                {a.locale ? ` [${a.locale}]` : ''}
              </span>
            ))}
          </p>
        ) : null}
        {(info.links ?? []).length > 0 ? (
          <ul className="links">
            {(info.links ?? []).map((l, i) => (
              <li key={`${l.url}-${i}`}>
                {l.relationship}: <OutsideLink url={l.url} />
              </li>
            ))}
          </ul>
        ) : null}
        <p className="hint">
          {t('external.source', { source: info.source ?? '', at: formatDate(info.fetchedAt) ?? '' })}{' '}
          <OutsideLink url={info.sourceUrl}>{t('external.atSource')}</OutsideLink>
        </p>
      </>
    );
  }
  return (
    <section className="external" aria-label={t('external.heading')}>
      <h2>{t('external.heading')}</h2>
      {body}
      {hasId ? (
        <button type="button" disabled={refresh.isPending} onClick={() => refresh.mutate()}>
          {t('external.refresh')}
        </button>
      ) : null}
      {refresh.error ? <p role="alert">{errorMessage(refresh.error)}</p> : null}
    </section>
  );
}
