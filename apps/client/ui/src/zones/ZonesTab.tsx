import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { Choices } from '../shell/Choices';
import { BITRATES, bodyOf, chooseFormat, chooseMode, FORMATS, initialForm, SAMPLE_RATES, sameBody } from './quality';
import type { StoredQuality, EndpointView, Zone } from '../api/types/zones';
import { LOCAL_ZONE, selectedZone, useSelectedZone } from './selectedZone';

function QualityForm({ zone, stored }: { zone: string; stored: StoredQuality | undefined }) {
  const { t, errorMessage, formatDateTime } = useI18n();
  const cache = useQueryClient();
  const [form, setForm] = useState(() => initialForm(stored));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const body = bodyOf(form);
  const unchanged = sameBody(body, bodyOf(initialForm(stored)));
  const save = () => {
    setSaving(true);
    setError(null);
    changes
      .setZoneQuality(cache, zone, body)
      .catch((e) => setError(errorMessage(e)))
      .finally(() => setSaving(false));
  };
  return (
    <div className="quality-form">
      <h4>{t('zones.pcmHeading')}</h4>
      <Choices
        options={['original', 'transcode'] as const}
        chosen={(mode) => form.mode === mode}
        onChoose={(mode) => setForm(chooseMode(form, mode))}
      >
        {(mode) => t(`zones.mode.${mode}`)}
      </Choices>
      {form.mode === 'transcode' && (
        <>
          <label>
            {t('zones.format')}{' '}
            <select value={form.format} onChange={(e) => setForm(chooseFormat(form, e.target.value))}>
              {FORMATS.map((f) => (
                <option key={f} value={f}>
                  {f.toUpperCase()}
                </option>
              ))}
            </select>
          </label>
          {form.format === 'opus' && (
            <label>
              {t('zones.bitrate')}{' '}
              <select value={form.maxBitrate} onChange={(e) => setForm({ ...form, maxBitrate: e.target.value })}>
                {BITRATES.map((b) => (
                  <option key={b} value={String(b)}>
                    {b}
                  </option>
                ))}
              </select>
            </label>
          )}
          <label>
            {t('zones.sampleRate')}{' '}
            <select value={form.sampleRate} onChange={(e) => setForm({ ...form, sampleRate: e.target.value })}>
              <option value="">{t('zones.asSource')}</option>
              {SAMPLE_RATES.map((r) => (
                <option key={r} value={String(r)}>
                  {String(r / 1000)}
                </option>
              ))}
            </select>
          </label>
        </>
      )}
      <p className="hint">
        {t('zones.qualityNextTrack')} · {t('zones.dsdMovedToOutput')}
      </p>
      <button type="button" disabled={saving || unchanged} onClick={save}>
        {t('common.save')}
      </button>
      {unchanged && stored?.updatedAt && (
        <span className="hint">{t('zones.qualitySaved', { when: formatDateTime(stored.updatedAt) ?? '' })}</span>
      )}
      {error && <p className="error">{error}</p>}
    </div>
  );
}

function ZoneQuality({ zone }: { zone: string }) {
  const { t } = useI18n();
  const quality = useQuery(reads.zoneQuality(zone));
  if (quality.isPending) return <p>{t('common.loading')}</p>;
  const stored = quality.data;
  return <QualityForm key={stored?.updatedAt ?? 'none'} zone={zone} stored={stored} />;
}

function ZoneSection({ zone, zones, known }: { zone: Zone; zones: Zone[]; known: EndpointView[] }) {
  const { t, errorMessage, formatDateTime } = useI18n();
  const cache = useQueryClient();
  const active = useSelectedZone() === zone.id;
  const [busy, setBusy] = useState(false);
  const [pick, setPick] = useState('');
  const [name, setName] = useState(zone.name);
  const [error, setError] = useState<string | null>(null);
  const run = (call: () => Promise<unknown>, after?: () => void) => {
    setBusy(true);
    setError(null);
    call()
      .then(() => after?.())
      .catch((e) => setError(errorMessage(e)))
      .finally(() => setBusy(false));
  };
  const mine = new Set((zone.endpoints ?? []).map((e) => e.id));
  const holder = (endpointId: string) => zones.find((z) => z.endpoints?.some((e) => e.id === endpointId));
  const free = known.filter((e) => !mine.has(e.id));
  return (
    <section className="card zone" aria-label={zone.name}>
      <header className="toolbar">
        <h3>{zone.name}</h3>
        <span className="badge">{t(`zones.kind.${zone.kind}`)}</span>
        {active ? (
          <span className="badge ok">{t('zones.active')}</span>
        ) : (
          <button type="button" onClick={() => selectedZone.set(zone.id)}>
            {t('zones.makeActive')}
          </button>
        )}
        {zone.kind !== 'local' && (
          <button
            type="button"
            disabled={busy}
            onClick={() =>
              run(
                () => changes.deleteZone(cache, zone.id),
                () => {
                  if (active) selectedZone.set(LOCAL_ZONE);
                },
              )
            }
          >
            {t('zones.delete')}
          </button>
        )}
      </header>
      <h4>{t('zones.endpointHeading')}</h4>
      {(zone.endpoints ?? []).length === 0 ? (
        <p>{t('zones.endpointNone')}</p>
      ) : (
        <ul>
          {zone.endpoints!.map((endpoint) => (
            <li key={endpoint.id}>
              <div>
                {endpoint.name ?? endpoint.id}
                {endpoint.state ? ` · ${endpoint.state}` : ''}
              </div>
              <div className="hint">
                {endpoint.outputs?.length ? endpoint.outputs.map((o) => o.name).join(', ') : endpoint.id}
                {' · '}
                {endpoint.lastSeenAt ? t('zones.lastSeen', { when: formatDateTime(endpoint.lastSeenAt) ?? '' }) : t('zones.neverSeen')}
              </div>
              <button type="button" disabled={busy} onClick={() => run(() => changes.unbindEndpoint(cache, zone.id, endpoint.id))}>
                {t('zones.unbind')}
              </button>
            </li>
          ))}
        </ul>
      )}
      {known.length === 0 ? (
        <p className="hint">{t('zones.registryEmpty')}</p>
      ) : (
        <div className="bind">
          <select aria-label={t('zones.bind')} value={pick} onChange={(e) => setPick(e.target.value)}>
            <option value="">{free.length === 0 ? t('zones.allAttached') : t('zones.bindPick')}</option>
            {free.map((endpoint) => {
              const held = holder(endpoint.id);
              return (
                <option key={endpoint.id} value={endpoint.id}>
                  {endpoint.name ?? endpoint.id} — {held ? t('zones.busyIn', { zone: held.name }) : t('zones.free')}
                </option>
              );
            })}
          </select>
          <button
            type="button"
            disabled={busy || pick === ''}
            onClick={() =>
              run(
                () => changes.bindEndpoint(cache, zone.id, pick),
                () => setPick(''),
              )
            }
          >
            {t('zones.bind')}
          </button>
        </div>
      )}
      <h4>{t('zones.qualityHeading')}</h4>
      <ZoneQuality zone={zone.id} />
      <div className="rename">
        <label>
          {t('zones.rename')} <input value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <button
          type="button"
          disabled={busy || name.trim() === '' || name.trim() === zone.name}
          onClick={() => run(() => changes.renameZone(cache, zone.id, name.trim()))}
        >
          {t('common.save')}
        </button>
      </div>
      {error && <p className="error">{error}</p>}
    </section>
  );
}

export function ZonesTab() {
  const { t, errorMessage } = useI18n();
  const cache = useQueryClient();
  const zones = useQuery(reads.zones());
  const endpoints = useQuery(reads.endpoints());
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<unknown>(null);
  const create = (event: FormEvent) => {
    event.preventDefault();
    const trimmed = name.trim();
    if (!trimmed) return;
    setCreating(true);
    setCreateError(null);
    changes
      .createZone(cache, trimmed)
      .then(() => setName(''))
      .catch(setCreateError)
      .finally(() => setCreating(false));
  };
  const list = zones.data ?? [];
  const known = endpoints.data ?? [];
  const firstError = createError ?? zones.error ?? endpoints.error;
  return (
    <section className="zones-tab">
      <h2>{t('zones.heading')}</h2>
      <p className="hint">{t('zones.hint')}</p>
      {zones.isPending ? (
        <p>{t('common.loading')}</p>
      ) : zones.isError ? (
        <button type="button" onClick={() => void zones.refetch()}>
          {t('common.retry')}
        </button>
      ) : (
        list.map((zone) => <ZoneSection key={zone.id} zone={zone} zones={list} known={known} />)
      )}
      <form onSubmit={create}>
        <label>
          {t('zones.add')} <input value={name} placeholder={t('zones.namePlaceholder')} onChange={(e) => setName(e.target.value)} />
        </label>
        <button type="submit" disabled={creating || name.trim() === ''}>
          {t('common.add')}
        </button>
      </form>
      {firstError ? <p className="error">{errorMessage(firstError)}</p> : null}
    </section>
  );
}
