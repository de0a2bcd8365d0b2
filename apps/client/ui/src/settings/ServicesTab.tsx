import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { useSession } from '../session/SessionProvider';

export function ServerCard() {
  const { t } = useI18n();
  const { server, rememberServer } = useSession();
  const current = server ?? '';
  const [text, setText] = useState(current);
  const [note, setNote] = useState<'saved' | 'invalid' | null>(null);
  return (
    <section className="card">
      <h2>{t('settings.serverHeading')}</h2>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const address = rememberServer(text.trim());
          if (address) setText(address);
          setNote(address ? 'saved' : 'invalid');
        }}
      >
        <input
          aria-label={t('login.server')}
          placeholder={t('login.serverHint')}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setNote(null);
          }}
        />
        <button type="submit" disabled={text.trim() === current}>
          {t('settings.addressSave')}
        </button>
      </form>
      {note === 'saved' ? <p role="status">{t('settings.addressSaved')}</p> : null}
      {note === 'invalid' ? <p role="alert">{t('errors.client.server_invalid')}</p> : null}
    </section>
  );
}

const CONTACT_MAX = 200;

export function MetadataCard() {
  const { t, errorMessage, formatNumber } = useI18n();
  const cache = useQueryClient();
  const config = useQuery(reads.metadataConfig());
  const stored = config.data;
  // Edits in progress; nothing means the stored values are shown.
  const [draft, setDraft] = useState<{ egress: boolean; contact: string } | null>(null);
  const save = useMutation({
    mutationFn: (v: { egress: boolean; contact: string }) => changes.setMetadataConfig(cache, v.egress, v.contact),
    onSuccess: () => setDraft(null),
  });
  const base = { egress: stored?.egress === true, contact: stored?.contact ?? '' };
  const shown = draft ?? base;
  const edit = (next: Partial<typeof shown>) => setDraft({ ...shown, ...next });
  const unchanged = shown.egress === base.egress && shown.contact === base.contact;
  const counts = stored?.counts ?? {};
  return (
    <section className="card">
      <h2>{t('settings.metadataHeading')}</h2>
      {config.isPending ? <p>{t('common.loading')}</p> : null}
      {config.error ? <p role="alert">{errorMessage(config.error)}</p> : null}
      {stored ? (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            if (!unchanged && !save.isPending) save.mutate(shown);
          }}
        >
          <label className="switch-row">
            <input type="checkbox" role="switch" checked={shown.egress} onChange={(e) => edit({ egress: e.target.checked })} />
            {t('settings.metadataEgress')}
          </label>
          <input
            aria-label={t('settings.metadataContact')}
            placeholder="music@example.org"
            maxLength={CONTACT_MAX}
            value={shown.contact}
            onChange={(e) => edit({ contact: e.target.value })}
          />
          <p className="hint">{t(base.egress ? 'settings.metadataOn' : 'settings.metadataOff')}</p>
          <button type="submit" disabled={save.isPending || unchanged}>
            {t('settings.metadataSave')}
          </button>
          {save.error ? <p role="alert">{errorMessage(save.error)}</p> : null}
          <p className="hint" data-testid="metadata-counts">
            {[
              t('settings.metadataQueued', { count: formatNumber(counts.queued ?? 0) }),
              t('settings.metadataFound', { count: formatNumber(counts.found ?? 0) }),
              t('settings.metadataMissing', { count: formatNumber(counts.notFound ?? 0) }),
              t('settings.metadataProblems', { count: formatNumber((counts.refused ?? 0) + (counts.error ?? 0)) }),
            ].join(' · ')}
          </p>
        </form>
      ) : null}
    </section>
  );
}
