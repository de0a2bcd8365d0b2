import { useQuery } from '@tanstack/react-query';
import { reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { LOCAL_ZONE, selectedZone, useSelectedZone } from './selectedZone';
import { zoneLabel } from './zoneTypes';

// Top bar choice of the zone this window controls; only worth showing with
// more than one zone.
export function ZonePicker() {
  const { t } = useI18n();
  const zone = useSelectedZone();
  const zones = useQuery(reads.zones()).data ?? [];
  if (zones.length < 2) return null;
  const shown = zones.some((z) => z.id === zone) ? zone : LOCAL_ZONE;
  return (
    <label className="zone-picker">
      <span className="zone-label">{t('zones.picker')}</span>
      <select value={shown} onChange={(e) => selectedZone.set(e.target.value)}>
        {zones.map((z) => (
          <option key={z.id} value={z.id}>
            {zoneLabel(z, t)}
          </option>
        ))}
      </select>
    </label>
  );
}
