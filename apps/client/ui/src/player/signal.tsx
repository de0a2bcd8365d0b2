import { useQuery } from '@tanstack/react-query';
import { useState } from 'react';
import { reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { usePlayer } from './PlayerProvider';
import { createPortal } from 'react-dom';
import { SignalDialog } from './SignalDialog';
import { bitPerfectWords, inputLine, outputLine } from './signalLines';
import type { OutputStatus } from './types';

// The output's facts belong to this window only while the local endpoint
// plays for the selected zone.
export function useShownOutput(): OutputStatus | null {
  const player = usePlayer();
  const zones = useQuery({ ...reads.zones(), enabled: player.output !== null });
  if (!player.output) return null;
  const id = player.localEndpointId;
  const holder = zones.data?.find((z) => z.endpoints?.some((e) => e.id === id));
  if (holder && holder.id !== player.zone) return null;
  return player.output;
}

export function OutputLine() {
  const { t } = useI18n();
  const output = useShownOutput();
  const text = output ? outputLine(output.arrival, t) : undefined;
  if (!text) return null;
  return (
    <div className="signal-line">
      <strong>{t('player.lineOutput')}</strong> {text}
    </div>
  );
}

export function SignalChip() {
  const { t } = useI18n();
  const output = useShownOutput();
  const [open, setOpen] = useState(false);
  if (!output) return null;
  const words = bitPerfectWords(output, t);
  return (
    <>
      <button
        type="button"
        className={`badge signal-chip ${words.ok ? 'ok' : 'danger'}`}
        title={t('signal.title')}
        onClick={() => setOpen(true)}
      >
        {words.text}
      </button>
      {/* In the body, above every layer of the page (the window's engine
          paints the cover grid over a dialog kept inside the top bar). */}
      {open && createPortal(<SignalDialog output={output} onClose={() => setOpen(false)} />, document.body)}
    </>
  );
}

export function InputLine() {
  const { t } = useI18n();
  const player = usePlayer();
  const trackId = player.current?.trackId ?? '';
  const detail = useQuery({ ...reads.track(trackId), enabled: trackId !== '' });
  const file = detail.data?.format;
  const text = player.current ? inputLine(file, player.current.quality, t) : undefined;
  if (!text) return null;
  return (
    <div className="signal-line">
      <strong>{t('player.lineInput')}</strong> {text}
    </div>
  );
}
