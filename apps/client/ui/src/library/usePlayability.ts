import { useQuery } from '@tanstack/react-query';
import { reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { storage } from '../storage';
import { playability, VERDICT_CAPTION, zoneAbilities } from './playability';
import type { TrackFormat } from '../api/types/library';

// The selected zone's verdict for a track format and its caption, if any.
export function usePlayability(): (format: TrackFormat | null | undefined) => string | undefined {
  const { t } = useI18n();
  const zoneId = storage.zone();
  const system = useQuery({ ...reads.system(), throwOnError: false });
  const zones = useQuery({ ...reads.zones(), throwOnError: false });
  const quality = useQuery({ ...reads.zoneQuality(zoneId), throwOnError: false });
  const zone = (zones.data ?? []).find((z) => z.id === zoneId);
  const abilities = zoneAbilities(zone, quality.data, system.data);
  return (format) => {
    const verdict = playability(format, abilities);
    return verdict === 'playable' ? undefined : t(VERDICT_CAPTION[verdict]);
  };
}
