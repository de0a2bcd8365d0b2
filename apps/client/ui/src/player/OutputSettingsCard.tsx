// The stored output settings of every endpoint the server knows, with the
// per-device dialog; only the local endpoint's devices can be made to play
// at once from here.

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useId, useRef, useState } from 'react';
import { changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { useDialogFocus } from '../shell/dialogFocus';
import { dsdName } from '../library/dsdRates';
import { Choices } from '../shell/Choices';
import { deviceKey, lookup, ownRow, strategyFor } from './outputChoice';
import type { StoredOutputRow, OutputInfo } from '../api/types/outputs';
import {
  editedFrom,
  filterForRate,
  offerOf,
  pathsOf,
  policyDiffers,
  pressedPath,
  rateWords,
  saveBody,
  strategiesOf,
  summaryParts,
  type Edited,
  type ServerOffer,
} from './outputSettings';
import { usePlayer } from './PlayerProvider';
import type { EndpointView } from '../api/types/zones';

type RateField = ['rate', 'filter'] | ['dsdRate', 'dsdFilter'] | ['convert', 'convertFilter'];

function RateSection({
  heading,
  label,
  rates,
  filters,
  field,
  edited,
  setEdited,
  words,
}: {
  heading: string;
  label: string;
  rates: number[];
  filters: string[];
  field: RateField;
  edited: Edited;
  setEdited: (next: Edited) => void;
  words: (rate: number) => string;
}) {
  const { t } = useI18n();
  const [rateKey, filterKey] = field;
  if (rates.length === 0) return null;
  return (
    <fieldset>
      <legend>{heading}</legend>
      <label>
        {label}{' '}
        <select
          value={edited[rateKey]}
          onChange={(e) => {
            const rate = e.target.value;
            setEdited({ ...edited, [rateKey]: rate, [filterKey]: filterForRate(rate, edited[filterKey], filters) });
          }}
        >
          <option value="">{t('zones.outputRateUnset')}</option>
          {rates.map((rate) => (
            <option key={rate} value={String(rate)}>
              {words(rate)}
            </option>
          ))}
        </select>
      </label>
      {edited[rateKey] && (
        <label>
          {t('zones.outputFilter')}{' '}
          <select value={edited[filterKey]} onChange={(e) => setEdited({ ...edited, [filterKey]: e.target.value })}>
            {filters.map((filter) => (
              <option key={filter} value={filter}>
                {t(`player.filter.${filter}`) || filter}
              </option>
            ))}
          </select>
        </label>
      )}
    </fieldset>
  );
}

export function OutputDialog({
  device,
  row,
  offer,
  onSave,
  onClose,
}: {
  device: OutputInfo;
  row: StoredOutputRow | undefined;
  offer: ServerOffer;
  onSave: (edited: Edited) => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const [edited, setEdited] = useState(() => editedFrom(row));
  const panel = useRef<HTMLDivElement>(null);
  useDialogFocus(panel, onClose);
  const paths = pathsOf(device);
  const pressed = pressedPath(device, edited);
  const strategies = strategiesOf(device, offer);
  // Device names hold spaces, which an id list cannot.
  const titleId = useId();
  return (
    <div className="modal-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={panel} role="dialog" aria-modal="true" aria-labelledby={titleId} className="dialog card">
        <h2 id={titleId}>{t('zones.outputHeading', { device: device.name })}</h2>
        {paths.length > 1 && (
          <fieldset>
            <legend>{t('zones.outputPathHeading')}</legend>
            <Choices
              options={paths}
              chosen={(mode) => pressed === mode}
              onChoose={(mode) => setEdited({ ...edited, mode: edited.mode === mode ? '' : mode })}
            >
              {(mode) => t(`player.mode.${mode}`)}
            </Choices>
            {edited.dsd === 'dop' && <p className="hint">{t('player.outputModeFromAxis')}</p>}
          </fieldset>
        )}
        <fieldset>
          <legend>{t('zones.dsdHeading')}</legend>
          {strategies.length > 0 ? (
            <Choices
              options={strategies}
              chosen={(strategy) => edited.dsd === strategy}
              onChoose={(strategy) => setEdited({ ...edited, dsd: edited.dsd === strategy ? '' : strategy })}
            >
              {(strategy) => t(`player.dsd.${strategy}`)}
            </Choices>
          ) : (
            <p>{t('zones.outputAxisNone')}</p>
          )}
        </fieldset>
        <RateSection
          heading={t('zones.upsamplePcm')}
          label={t('zones.outputRate')}
          rates={offer.upsampleRates}
          filters={offer.upsampleFilters}
          field={['rate', 'filter']}
          edited={edited}
          setEdited={setEdited}
          words={(rate) => rateWords(rate, false, t)}
        />
        <RateSection
          heading={t('zones.upsampleDsd')}
          label={t('zones.outputRate')}
          rates={offer.dsdUpsampleRates}
          filters={offer.dsdUpsampleFilters}
          field={['dsdRate', 'dsdFilter']}
          edited={edited}
          setEdited={setEdited}
          words={(rate) => rateWords(rate, true, t)}
        />
        {device.api === 'native' && (
          <RateSection
            heading={t('zones.pcmToDsd')}
            label={t('zones.convertOrder')}
            rates={offer.dsdConvertOrders}
            filters={offer.dsdUpsampleFilters}
            field={['convert', 'convertFilter']}
            edited={edited}
            setEdited={setEdited}
            words={dsdName}
          />
        )}
        <label>
          {t('zones.outputVolume')}{' '}
          <select value={edited.volumeMode} onChange={(e) => setEdited({ ...edited, volumeMode: e.target.value })}>
            <option value="">{t('zones.outputVolumeUnset')}</option>
            {['hardware', 'software', 'none'].map((mode) => (
              <option key={mode} value={mode}>
                {t(`player.volume.${mode}`)}
              </option>
            ))}
          </select>
        </label>
        <label>
          {t('zones.outputLabel')} <input value={edited.label} onChange={(e) => setEdited({ ...edited, label: e.target.value })} />
        </label>
        <p className="hint">{t('zones.outputHint')}</p>
        {(edited.rate || edited.dsdRate) && <p className="hint">{t('zones.outputRateHint')}</p>}
        {edited.convert && <p className="hint">{t('zones.pcmToDsdHint')}</p>}
        {policyDiffers(edited, row) && <p className="hint">{t('zones.qualityNextTrack')}</p>}
        <div className="choices">
          <button type="button" onClick={() => onSave(edited)}>
            {t('common.save')}
          </button>
          <button type="button" onClick={onClose}>
            {t('fs.cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}

function EndpointSettings({ endpoint, offer }: { endpoint: EndpointView; offer: ServerOffer }) {
  const { t, errorMessage } = useI18n();
  const cache = useQueryClient();
  const player = usePlayer();
  const local = endpoint.id === player.localEndpointId && player.outputs.length > 0;
  const devices = local ? player.outputs : (endpoint.outputs ?? []);
  const stored = useQuery(reads.endpointOutputs(endpoint.id));
  const rows = stored.data ?? [];
  const [open, setOpen] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const save = async (body: Record<string, unknown>) => {
    setSaving(true);
    setError(null);
    try {
      await changes.saveOutput(cache, endpoint.id, body);
      return true;
    } catch (e) {
      setError(errorMessage(e));
      return false;
    } finally {
      setSaving(false);
    }
  };

  const playThrough = async (device: OutputInfo) => {
    const key = deviceKey(device);
    const edited = { ...editedFrom(ownRow(rows, key)), dsd: strategyFor(device, lookup(rows, key, 'dsd')) };
    if (await save(saveBody(key, edited, offer, true))) await player.pickOutput(key);
  };

  return (
    <div className="endpoint-settings" data-endpoint={endpoint.id}>
      <h3>{endpoint.name || endpoint.id}</h3>
      <ul className="plain">
        {devices.map((device) => {
          const key = deviceKey(device);
          const own = ownRow(rows, key);
          return (
            <li key={key} data-device={key}>
              <strong>{own?.label || device.name}</strong> <span className="muted">{summaryParts(device, key, rows, t).join(' · ')}</span>{' '}
              <button type="button" onClick={() => setOpen(open === key ? null : key)}>
                {t('zones.outputConfigure')}
              </button>
              {local && (
                <button type="button" disabled={saving} onClick={() => void playThrough(device)}>
                  {t('zones.outputMakeActive')}
                </button>
              )}
              {own?.isActive && <span className="badge ok">{t('zones.outputActive')}</span>}
              {open === key && (
                <OutputDialog
                  device={device}
                  row={own}
                  offer={offer}
                  onClose={() => setOpen(null)}
                  onSave={(edited) => {
                    setOpen(null);
                    void save(saveBody(key, edited, offer, false));
                  }}
                />
              )}
            </li>
          );
        })}
      </ul>
      {devices.length === 0 && <p>{t('zones.outputNoneDeclared')}</p>}
      {!local && devices.length > 0 && <p className="hint">{t('zones.outputRemote')}</p>}
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

export function OutputSettingsCard() {
  const { t, errorMessage } = useI18n();
  const endpoints = useQuery(reads.endpoints());
  const system = useQuery(reads.system());
  const offer = offerOf(system.data);
  const list = endpoints.data ?? [];
  return (
    <section className="card" aria-labelledby="outputs-card-title">
      <h2 id="outputs-card-title">{t('player.outputsHeading')}</h2>
      <p className="hint">{t('player.outputsHint')}</p>
      {endpoints.isPending ? (
        <p>{t('common.loading')}</p>
      ) : endpoints.isError ? (
        <p role="alert">{errorMessage(endpoints.error)}</p>
      ) : list.length === 0 ? (
        <p>{t('player.outputsNone')}</p>
      ) : (
        list.map((endpoint) => <EndpointSettings key={endpoint.id} endpoint={endpoint} offer={offer} />)
      )}
    </section>
  );
}
