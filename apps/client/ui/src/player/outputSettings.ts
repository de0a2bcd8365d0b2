// The stored per-device output settings as the settings dialog edits them:
// the server's offer, the edited texts, what a save sends, and the summary
// line of a device.

import { dsdName } from '../library/dsdRates';
import { dsdFamily, formatRate } from './format';
import { lookup, modeFor, openModesOf, ownRow, strategyFor } from './outputChoice';
import type { StoredOutputRow, OutputInfo } from '../api/types/outputs';
import type { SystemInfo } from '../api/types/settings';

export interface ServerOffer {
  upsampleRates: number[];
  upsampleFilters: string[];
  dsdUpsampleRates: number[];
  dsdUpsampleFilters: string[];
  dsdConvertOrders: number[];
  dsdModes: string[] | null; // null: the server sent no list
}

// An older server leaves lists out.
export function offerOf(info: Partial<SystemInfo> | undefined): ServerOffer {
  return {
    upsampleRates: info?.upsampleRates ?? [],
    upsampleFilters: info?.upsampleFilters ?? [],
    dsdUpsampleRates: info?.dsdUpsampleRates ?? [],
    dsdUpsampleFilters: info?.dsdUpsampleFilters ?? [],
    dsdConvertOrders: info?.dsdConvertOrders ?? [],
    dsdModes: info?.dsdModes ?? null,
  };
}

export interface Edited {
  mode: string;
  dsd: string;
  rate: string;
  filter: string;
  dsdRate: string;
  dsdFilter: string;
  convert: string;
  convertFilter: string;
  volumeMode: string;
  label: string;
}

const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));

// From the device's own row only: the defaults row is not copied into it.
export function editedFrom(row: StoredOutputRow | undefined): Edited {
  return {
    mode: text(row?.mode),
    dsd: text(row?.dsd),
    rate: text(row?.upsample?.hz),
    filter: text(row?.upsample?.filter),
    dsdRate: text(row?.dsdUpsample?.hz),
    dsdFilter: text(row?.dsdUpsample?.filter),
    convert: text(row?.pcmToDsd?.order),
    convertFilter: text(row?.pcmToDsd?.filter),
    volumeMode: text(row?.volumeMode),
    label: text(row?.label),
  };
}

// A rate and its filter as the server takes them, or nothing to send.
export function validPair(
  rateText: string,
  filter: string,
  rates: readonly number[],
  filters: readonly string[],
): { rate: number; filter: string } | null {
  if (!/^\d+$/.test(rateText.trim())) return null;
  const rate = Number(rateText.trim());
  if (!Number.isSafeInteger(rate) || rate <= 0) return null;
  if (rates.length > 0 && !rates.includes(rate)) return null;
  if (filters.length > 0 && !filters.includes(filter)) return { rate, filter: filters[0] };
  return filter ? { rate, filter } : null;
}

const MODES = ['shared', 'exclusive'];
const STRATEGIES = ['native', 'dop', 'pcm'];
const VOLUME_MODES = ['hardware', 'software', 'none'];

export function saveBody(key: string, edited: Edited, offer: ServerOffer, activate: boolean): Record<string, unknown> {
  const body: Record<string, unknown> = { device: key };
  if (MODES.includes(edited.mode)) body.mode = edited.mode;
  if (STRATEGIES.includes(edited.dsd)) body.dsd = edited.dsd;
  const up = validPair(edited.rate, edited.filter, offer.upsampleRates, offer.upsampleFilters);
  if (up) body.upsample = { hz: up.rate, filter: up.filter };
  const dsdUp = validPair(edited.dsdRate, edited.dsdFilter, offer.dsdUpsampleRates, offer.dsdUpsampleFilters);
  if (dsdUp) body.dsdUpsample = { hz: dsdUp.rate, filter: dsdUp.filter };
  const convert = validPair(edited.convert, edited.convertFilter, offer.dsdConvertOrders, offer.dsdUpsampleFilters);
  if (convert) body.pcmToDsd = { order: convert.rate, filter: convert.filter };
  if (VOLUME_MODES.includes(edited.volumeMode)) body.volumeMode = edited.volumeMode;
  const label = edited.label.trim();
  if (label) body.label = label;
  body.activate = activate;
  return body;
}

// The paths a device offers, in the order they are shown.
export const pathsOf = (device: OutputInfo) => MODES.filter((mode) => openModesOf(device).includes(mode));

// The strategies the dialog offers: the device's, within the server's list.
export function strategiesOf(device: OutputInfo, offer: ServerOffer): string[] {
  const declared = device.dsdStrategies ?? [];
  return STRATEGIES.filter((s) => declared.includes(s) && (offer.dsdModes === null || offer.dsdModes.includes(s)));
}

// The path shown pressed for the edited values.
export const pressedPath = (device: OutputInfo, edited: Edited) =>
  modeFor(device, edited.dsd === 'dop' ? 'dop' : 'pcm', edited.mode || null);

// Choosing a rate keeps a filter that still fits, else the first offered.
export function filterForRate(rate: string, filter: string, filters: readonly string[]): string {
  if (!rate || filters.includes(filter)) return filter;
  return filters[0] ?? '';
}

type T = (key: string, values?: Record<string, string | number>) => string;

export function rateWords(hz: number, dsdUpsampling: boolean, t: T): string {
  const rate = formatRate(hz) ?? String(hz);
  const family = dsdFamily(hz);
  if (family || dsdUpsampling) return t('zones.outputRateDsd', { family: family ?? 'DSD', hz: rate });
  return t('zones.outputRateValue', { hz: rate });
}

// The device row's summary: stored members fall back to the defaults row,
// except the label and the volume mode.
export function summaryParts(device: OutputInfo, key: string, rows: readonly StoredOutputRow[], t: T): string[] {
  const parts: string[] = [];
  if (device.driver) parts.push(device.driver.toUpperCase());
  const strategy = strategyFor(device, lookup(rows, key, 'dsd'));
  if (pathsOf(device).length > 1) parts.push(t(`player.mode.${modeFor(device, strategy, lookup(rows, key, 'mode'))}`));
  parts.push(t(`player.dsd.${strategy}`));
  const up = lookup(rows, key, 'upsample');
  if (up) parts.push(rateWords(up.hz, false, t));
  const dsdUp = lookup(rows, key, 'dsdUpsample');
  if (dsdUp) parts.push(rateWords(dsdUp.hz, true, t));
  const convert = lookup(rows, key, 'pcmToDsd');
  if (convert) parts.push(dsdName(convert.order));
  const volume = ownRow(rows, key)?.volumeMode;
  if (volume && VOLUME_MODES.includes(volume)) parts.push(t(`player.volume.${volume}`));
  return parts.filter(Boolean);
}

// Whether the edited values change what the next track is asked with.
export function policyDiffers(edited: Edited, row: StoredOutputRow | undefined): boolean {
  const was = editedFrom(row);
  return (['dsd', 'rate', 'filter', 'dsdRate', 'dsdFilter', 'convert', 'convertFilter'] as const).some(
    (member) => edited[member] !== was[member],
  );
}
