// The words for why a station does not play: the proxy's refusal when it
// gave one (its messages are fixed texts), else the element's failure.

import type { Values } from '../i18n/core';
import type { RadioState } from './radioPlayer';

const INTERNAL = 'Внутренний адрес станции запрещён';
const NO_CONNECTION = 'станция не открыла поток';

export function radioReason(
  state: Pick<RadioState, 'error' | 'refusal'>,
  t: (key: string, values?: Values) => string,
  errorMessage: (error: unknown) => string,
): string {
  const refusal = state.refusal;
  if (refusal) {
    const status = (refusal.details as { status?: unknown } | null | undefined)?.status;
    if (refusal.code === 'radio.url_rejected' && refusal.message === INTERNAL) return t('radio.reason.internal');
    if (refusal.code === 'radio.upstream_unavailable' && typeof status === 'number') return t('radio.reason.status', { status });
    if (refusal.code === 'radio.upstream_unavailable' && refusal.message === NO_CONNECTION) return t('radio.reason.noConnection');
    return errorMessage(refusal);
  }
  return state.error ? t(state.error) : '';
}
