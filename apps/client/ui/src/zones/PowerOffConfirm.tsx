import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { useDialogFocus } from '../shell/dialogFocus';

export const POWER_OFF_COUNTDOWN_S = 15;

// Asked for by a power-off event of the selected zone: the machine goes down
// when the countdown ends, unless the person at it cancels.
export function PowerOffConfirm({
  onConfirm,
  onCancel,
  seconds = POWER_OFF_COUNTDOWN_S,
}: {
  onConfirm: () => void;
  onCancel: () => void;
  seconds?: number;
}) {
  const { t } = useI18n();
  const [left, setLeft] = useState(seconds);
  const panel = useRef<HTMLDivElement>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  // Focus starts on Cancel: a stray Enter must not power the machine off.
  useDialogFocus(panel, onCancel, cancel);
  useEffect(() => {
    if (left <= 0) {
      onConfirm();
      return;
    }
    const timer = setTimeout(() => setLeft((n) => n - 1), 1000);
    return () => clearTimeout(timer);
  }, [left, onConfirm]);
  return (
    <div className="dialog-backdrop">
      <div ref={panel} role="alertdialog" aria-modal="true" aria-labelledby="power-off-title" className="dialog">
        <h2 id="power-off-title">{t('power.confirmTitle')}</h2>
        <p>{t('power.countdown', { seconds: left })}</p>
        <button type="button" onClick={onConfirm}>
          {t('power.now')}
        </button>
        <button ref={cancel} type="button" onClick={onCancel}>
          {t('common.cancel')}
        </button>
      </div>
    </div>
  );
}

// The client's power-off command; a refusal is only logged.
export async function powerOffMachine(invoke: (command: string) => Promise<unknown>): Promise<boolean> {
  try {
    await invoke('power_off');
    return true;
  } catch (error) {
    console.error('машина не погашена:', error);
    return false;
  }
}
