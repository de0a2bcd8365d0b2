import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { auth, changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { sizeText } from '../library/units';
import { VISUALIZER_CLASSICS, VISUALIZER_PALETTES, VISUALIZER_STYLES } from '../storage';
import { useVisualizer } from '../theme/VisualizerProvider';

function Switch({ label, hint, checked, onChange }: { label: string; hint?: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="switch-row">
      <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>
        {label}
        {hint ? <span className="hint"> · {hint}</span> : null}
      </span>
    </label>
  );
}

// One row of pressed-state buttons over a closed list of stored values.
function Choices<T extends string>(props: {
  heading: string;
  values: readonly T[];
  current: T;
  label: (value: T) => string;
  onPick: (value: T) => void;
  preview?: boolean;
}) {
  return (
    <div role="group" aria-label={props.heading}>
      <h3>{props.heading}</h3>
      <div className="choices">
        {props.values.map((value) => (
          <button key={value} type="button" aria-pressed={value === props.current} onClick={() => props.onPick(value)}>
            {props.preview ? <span className={`viz-preview viz-${value}`} aria-hidden="true" /> : null}
            {props.label(value)}
          </button>
        ))}
      </div>
    </div>
  );
}

// Stored settings only: the now-playing screen reads them.
export function ScreensaverCard() {
  const { t } = useI18n();
  const v = useVisualizer();
  const barStyle = v.style === 'classic' || v.style === 'led';
  return (
    <section className="card">
      <h2>{t('settings.screensaverHeading')}</h2>
      <Switch
        label={t('settings.screensaverAuto')}
        hint={t('settings.screensaverAutoHint')}
        checked={v.screensaverAuto}
        onChange={v.setScreensaverAuto}
      />
      <Switch label={t('settings.visualizer')} hint={t('settings.visualizerHint')} checked={v.visualizer} onChange={v.setVisualizer} />
      {v.visualizer ? (
        <>
          <Choices
            heading={t('settings.visualizerStyle')}
            values={VISUALIZER_STYLES}
            current={v.style}
            label={(s) => t(`settings.visualizer.style.${s}`)}
            onPick={v.setStyle}
            preview
          />
          {barStyle ? (
            <Choices
              heading={t('settings.visualizerClassic')}
              values={VISUALIZER_CLASSICS}
              current={v.classic}
              label={(c) => t(`settings.visualizer.classic.${c}`)}
              onPick={v.setClassic}
            />
          ) : (
            <Choices
              heading={t('settings.visualizerPalette')}
              values={VISUALIZER_PALETTES}
              current={v.palette}
              label={(p) => t(`settings.visualizer.palette.${p}`)}
              onPick={v.setPalette}
            />
          )}
        </>
      ) : null}
    </section>
  );
}

interface CoverStore {
  files: number;
  bytes: number;
  removableFiles: number;
  removableBytes: number;
  dir: string;
}
interface Purged {
  removedFiles: number;
  removedBytes: number;
}

export function CoverFilesCard() {
  const { t, errorMessage } = useI18n();
  const cache = useQueryClient();
  const store = useQuery(reads.imageCache());
  const purge = useMutation({ mutationFn: () => changes.purgeImageCache(cache) as Promise<Purged> });
  const s = store.data as CoverStore | undefined;
  const amount = (files: number, bytes: number) => `${t('settings.cacheFiles', { count: files })} · ${sizeText(bytes)}`;
  return (
    <section className="card" data-testid="cover-files">
      <h2>{t('settings.cacheHeading')}</h2>
      {store.isPending ? <p>{t('common.loading')}</p> : null}
      {store.error ? <p role="alert">{errorMessage(store.error)}</p> : null}
      {s ? (
        <>
          <p>{t('settings.cacheSize', { value: amount(s.files, s.bytes) })}</p>
          <p>{t('settings.cacheRemovable', { value: amount(s.removableFiles, s.removableBytes) })}</p>
          <p className="hint">{t('settings.cacheDir', { dir: s.dir })}</p>
        </>
      ) : null}
      <button type="button" disabled={purge.isPending || !s || s.files === 0} onClick={() => purge.mutate()}>
        {t('settings.cachePurge')}
      </button>
      {purge.data ? (
        <p role="status">
          {purge.data.removedFiles > 0
            ? t('settings.cachePurged', { value: amount(purge.data.removedFiles, purge.data.removedBytes) })
            : t('settings.cacheHeld')}
        </p>
      ) : null}
      {purge.error ? <p role="alert">{errorMessage(purge.error)}</p> : null}
    </section>
  );
}

export function ResetCard() {
  const { t, errorMessage } = useI18n();
  const [password, setPassword] = useState('');
  const reset = useMutation({ mutationFn: (p: string) => auth.reset(p), onSuccess: () => setPassword('') });
  return (
    <section className="card">
      <h2>{t('settings.resetHeading')}</h2>
      {reset.isSuccess ? (
        <p role="status">{t('settings.resetAccepted')}</p>
      ) : (
        <>
          <p className="error">{t('settings.resetWarning')}</p>
          <p className="hint">{t('settings.resetKeeps')}</p>
          <form
            onSubmit={(e) => {
              e.preventDefault();
              if (password.length > 0 && !reset.isPending) reset.mutate(password);
            }}
          >
            <input
              type="password"
              autoComplete="current-password"
              aria-label={t('settings.resetPassword')}
              placeholder={t('settings.resetPassword')}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <button type="submit" disabled={reset.isPending || password.length === 0}>
              {t('settings.resetButton')}
            </button>
            {reset.error ? <span role="alert">{errorMessage(reset.error)}</span> : null}
          </form>
        </>
      )}
    </section>
  );
}
