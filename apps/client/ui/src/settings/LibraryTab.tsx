import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { changes, reads } from '../api/calls';
import { staleLibraryAndSearch } from '../api/cache';
import { invoke, isDesktop } from '../desktop/bridge';
import { useScanProgress } from '../events/scanProgress';
import { useI18n } from '../i18n/I18nProvider';
import { useSession } from '../session/SessionProvider';
import { storage } from '../storage';
import { FolderBrowser } from './FolderBrowser';
import { errorCounts, errorKindKey, groupErrors, scanErrorText, scanView } from './scanState';
import type { ScanJob } from '../api/types/scan';
import type { LibraryPath } from '../api/types/settings';

// The native dialog in desktop mode; nothing means "use the server's browser".
export async function chooseFolder(server: string | undefined): Promise<{ path?: string; native: boolean }> {
  if (!isDesktop() || !server) return { native: false };
  try {
    const path = await invoke<string | null>('pick_folder', { url: server });
    return { path: path ?? undefined, native: true };
  } catch (error) {
    console.error('нативный выбор папки не открылся:', error);
    return { native: false };
  }
}

export function LibraryFoldersCard() {
  const { t, errorMessage, formatDateTime } = useI18n();
  const cache = useQueryClient();
  const { server } = useSession();
  const paths = useQuery(reads.libraryPaths());
  const [text, setText] = useState('');
  const [browsing, setBrowsing] = useState(false);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  const [showMissing, setShowMissingState] = useState(storage.showMissing());
  const report = (e: unknown) => setError((prev: unknown) => prev ?? e);

  const add = useMutation({
    mutationFn: async (path: string) => {
      const made = await changes.addLibraryPath(cache, path);
      setText('');
      try {
        await changes.startScan(cache, made.id, 'quick');
      } catch (e) {
        report(e);
      }
    },
    onError: report,
  });
  const scan = useMutation({ mutationFn: (v: { id: string; mode: string }) => changes.startScan(cache, v.id, v.mode), onError: report });
  const toggle = useMutation({ mutationFn: (p: LibraryPath) => changes.setLibraryPathEnabled(cache, p.id, !p.enabled), onError: report });
  const remove = useMutation({ mutationFn: (id: string) => changes.removeLibraryPath(cache, id), onError: report });

  const submit = (path: string) => {
    const trimmed = path.trim();
    if (trimmed.length === 0) return;
    setError(null);
    add.mutate(trimmed);
  };
  const browse = async () => {
    const choice = await chooseFolder(server);
    if (choice.native) {
      if (choice.path) submit(choice.path);
    } else setBrowsing(true);
  };
  const list = paths.data ?? [];
  const missingTotal = list.reduce((n, p) => n + (p.missingFiles ?? 0), 0);
  const setShowMissing = (on: boolean) => {
    storage.setShowMissing(on);
    setShowMissingState(on);
    void staleLibraryAndSearch(cache);
  };
  return (
    <section className="card">
      <h2>{t('settings.libraryHeading')}</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          submit(text);
        }}
      >
        <input
          aria-label={t('settings.libraryHeading')}
          value={text}
          placeholder={t('settings.pathPlaceholder')}
          onChange={(e) => setText(e.target.value)}
        />
        <button type="button" onClick={() => void browse()}>
          {t('settings.browse')}
        </button>
        <button type="submit" disabled={add.isPending}>
          {t('common.add')}
        </button>
      </form>
      {error ? <p role="alert">{errorMessage(error)}</p> : null}
      {paths.error ? <p role="alert">{errorMessage(paths.error)}</p> : null}
      <ul className="paths">
        {list.map((p) => (
          <li key={p.id} data-testid="library-path">
            <strong>{p.path}</strong> <span>{t('settings.pathFiles', { count: p.files ?? 0 })}</span>{' '}
            {(p.missingFiles ?? 0) > 0 ? <span className="badge warn">{t('settings.pathMissing', { count: p.missingFiles })}</span> : null}{' '}
            <span className="badge">{t(p.enabled ? 'settings.pathEnabled' : 'settings.pathDisabled')}</span>{' '}
            <span className="badge">
              {t(
                p.rootAccessible === false
                  ? 'settings.pathUnavailable'
                  : p.rootAccessible === true
                    ? 'settings.pathAvailable'
                    : 'settings.pathUnchecked',
              )}
            </span>{' '}
            <span>
              {p.lastScanAt ? t('settings.pathLastScan', { when: formatDateTime(p.lastScanAt) }) : t('settings.pathNeverScanned')}
            </span>
            {confirming === p.id ? <p role="note">{t('settings.removePathNote')}</p> : null}
            <div className="actions">
              {(['quick', 'full'] as const).map((mode) => (
                <button
                  key={mode}
                  type="button"
                  disabled={!p.enabled || scan.isPending}
                  onClick={() => {
                    setError(null);
                    scan.mutate({ id: p.id, mode });
                  }}
                >
                  {t(mode === 'quick' ? 'settings.scanQuick' : 'settings.scanFull')}
                </button>
              ))}
              <button type="button" onClick={() => toggle.mutate(p)}>
                {t(p.enabled ? 'common.disable' : 'common.enable')}
              </button>
              {confirming === p.id ? (
                <>
                  <button type="button" onClick={() => remove.mutate(p.id, { onSettled: () => setConfirming(null) })}>
                    {t('settings.removePathConfirm')}
                  </button>
                  <button type="button" onClick={() => setConfirming(null)}>
                    {t('fs.cancel')}
                  </button>
                </>
              ) : (
                <button type="button" onClick={() => setConfirming(p.id)}>
                  {t('common.remove')}
                </button>
              )}
            </div>
          </li>
        ))}
      </ul>
      {missingTotal > 0 || showMissing ? (
        <label className="switch-row">
          <input type="checkbox" role="switch" checked={showMissing} onChange={(e) => setShowMissing(e.target.checked)} />
          {t('settings.showMissing')} · {t('settings.missingTotal', { count: missingTotal })}
        </label>
      ) : null}
      {browsing ? (
        <FolderBrowser
          onClose={() => setBrowsing(false)}
          onChoose={(path) => {
            setBrowsing(false);
            submit(path);
          }}
        />
      ) : null}
    </section>
  );
}

function ErrorView({ jobId }: { jobId: string }) {
  const { t } = useI18n();
  const q = useQuery(reads.scanErrors(jobId, true, false));
  const errors = q.data ?? [];
  const groups = groupErrors(errors);
  const [open, setOpen] = useState<number | null>(null);
  const save = () => {
    if (!isDesktop()) return;
    invoke('save_scan_errors', { text: scanErrorText(errors, t) }).catch(() => undefined);
  };
  return (
    <div className="scan-errors">
      <h3>{t('scan.errorsHeading')}</h3>
      {errors.length === 0 && q.isSuccess ? <p>{t('scan.errors', { count: 0 })}</p> : null}
      {groups.map((g, i) => (
        <div key={i} className="error-group" data-testid="error-group">
          <strong>{t(errorKindKey(g.kind))}</strong> <span>{g.message}</span> <span>{t('scan.errors', { count: g.errors.length })}</span>
          <ul>
            {(open === i ? g.errors : g.errors.slice(0, 1)).map((e) => (
              <li key={e.id}>
                <code>{e.path}</code> {e.resolvedAt ? <span className="badge">{t('scan.errorsResolved')}</span> : null}
              </li>
            ))}
          </ul>
          {g.errors.length > 1 && open !== i ? (
            <button type="button" onClick={() => setOpen(i)}>
              {t('common.showMore')}
            </button>
          ) : null}
        </div>
      ))}
      {errors.length > 0 ? (
        <button type="button" onClick={save}>
          {t('settings.errorsSave')}
        </button>
      ) : null}
    </div>
  );
}

export function ScanCard({ channelOpen }: { channelOpen: boolean }) {
  const { t, formatNumber, formatDateTime } = useI18n();
  const progress = useScanProgress();
  const active = useQuery(reads.activeJob(channelOpen));
  const jobsQ = useQuery(reads.scanJobs(10));
  const activeJob = active.data ?? null;
  const view = scanView(progress ?? null, activeJob);
  const jobs = jobsQ.data ?? [];
  const newest = jobs[0];
  const unresolved = useQuery({ ...reads.scanErrors(newest?.id ?? '', false, !!view), enabled: !!newest });
  const counts = errorCounts(unresolved.data ?? []);
  const [history, setHistory] = useState(false);
  const [openJob, setOpenJob] = useState<string | null>(null);
  const row = (job: ScanJob) => {
    // A job not yet ended says what it does: waiting, or scanning with the
    // live count when it is the one running.
    const unended = job.state === 'queued' || job.state === 'running';
    const live = view && (activeJob ? activeJob.id === job.id : unended && job.id === newest?.id);
    const doing = live
      ? t('scan.jobRunning', { phase: t(`scan.phase.${view.phase}`), count: view.seen })
      : job.state === 'queued'
        ? t('scan.jobWaiting')
        : job.state === 'running'
          ? t('scan.jobRunning', { phase: t(`scan.phase.${job.phase || 'walking'}`), count: job.filesSeen ?? 0 })
          : undefined;
    return (
      <li key={job.id} data-testid="scan-job">
        {doing !== undefined ? (
          <span>{doing}</span>
        ) : (
          <>
            <span>{t(`scan.state.${job.state}`)}</span> <span>{formatDateTime(job.startedAt)}</span>{' '}
            <span>{t('settings.pathFiles', { count: job.filesSeen ?? 0 })}</span>
          </>
        )}{' '}
        {(job.errors ?? 0) > 0 ? (
          <button type="button" onClick={() => setOpenJob(openJob === job.id ? null : job.id)}>
            {t('common.showErrors')}
          </button>
        ) : null}
        {openJob === job.id ? <ErrorView jobId={job.id} /> : null}
      </li>
    );
  };
  return (
    <section className="card">
      <h2>{t('settings.scanHeading')}</h2>
      <p className="hint">{t('settings.scanPerPath')}</p>
      <p className="hint">{t('settings.scanFoldersFullOnly')}</p>
      {view ? (
        <div className="scan-progress" data-testid="scan-progress">
          <span>{t(`scan.phase.${view.phase}`)}</span>{' '}
          <span>{t('scan.progress', { seen: formatNumber(view.seen), total: formatNumber(view.total) })}</span>
          <div className="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={view.percent}>
            <div style={{ width: `${view.percent}%` }} />
          </div>
        </div>
      ) : (
        <p data-testid="scan-idle">{t('settings.scanIdle')}</p>
      )}
      {counts.lost > 0 ? <p className="warn">{t('scan.lost', { count: counts.lost })}</p> : null}
      {counts.notes > 0 ? <p>{t('scan.notes', { count: counts.notes })}</p> : null}
      <h3>{t('settings.jobsHeading')}</h3>
      {jobsQ.isSuccess && jobs.length === 0 ? <p>{t('settings.noJobs')}</p> : null}
      <ul className="jobs">
        {newest ? row(newest) : null}
        {history ? jobs.slice(1).map(row) : null}
      </ul>
      {jobs.length > 1 ? (
        <button type="button" onClick={() => setHistory(!history)}>
          {history ? t('settings.jobsHide') : t('settings.jobsPrevious', { count: jobs.length - 1 })}
        </button>
      ) : null}
    </section>
  );
}
