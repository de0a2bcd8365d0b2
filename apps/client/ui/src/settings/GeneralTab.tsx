import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { auth, changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { sizeText } from '../library/units';

export function CoverFilesCard() {
  const { t, errorMessage } = useI18n();
  const cache = useQueryClient();
  const store = useQuery(reads.imageCache());
  const purge = useMutation({ mutationFn: () => changes.purgeImageCache(cache) });
  const s = store.data;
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
