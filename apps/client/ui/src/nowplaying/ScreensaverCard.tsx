import { AudioWaveform, ChartColumn, Grid3x3, Waves } from 'lucide-react';
import { useI18n } from '../i18n/I18nProvider';
import { Choices } from '../shell/Choices';
import { VISUALIZER_CLASSICS, VISUALIZER_PALETTES, VISUALIZER_STYLES } from '../storage';
import { useVisualizer } from '../theme/VisualizerProvider';
import { screensaverFlag, useScreensaverAuto } from './screensaver';

const GLYPH = { classic: ChartColumn, led: Grid3x3, aurora: AudioWaveform, dunes: Waves } as const;

function Switch({ label, hint, on, onChange }: { label: string; hint: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="setting-row">
      <span>
        {label}
        <small className="hint">{hint}</small>
      </span>
      <input type="checkbox" role="switch" checked={on} onChange={(e) => onChange(e.target.checked)} />
    </label>
  );
}

export function ScreensaverCard() {
  const { t } = useI18n();
  const auto = useScreensaverAuto();
  const v = useVisualizer();
  const classicFamily = v.style === 'classic' || v.style === 'led';
  return (
    <section className="card">
      <h2>{t('settings.screensaverHeading')}</h2>
      <Switch label={t('settings.screensaverAuto')} hint={t('settings.screensaverAutoHint')} on={auto} onChange={screensaverFlag.set} />
      <Switch label={t('settings.visualizer')} hint={t('settings.visualizerHint')} on={v.enabled} onChange={v.setEnabled} />
      {v.enabled ? (
        <>
          <Choices options={VISUALIZER_STYLES} chosen={(style) => v.style === style} onChoose={v.setStyle}>
            {(style) => {
              const Glyph = GLYPH[style];
              return (
                <>
                  <Glyph aria-hidden="true" className="choice-icon" /> {t(`settings.visualizer.style.${style}`)}
                </>
              );
            }}
          </Choices>
          <h3>{t(classicFamily ? 'settings.visualizerClassic' : 'settings.visualizerPalette')}</h3>
          {classicFamily ? (
            <Choices
              role="group"
              aria-label={t('settings.visualizerClassic')}
              options={VISUALIZER_CLASSICS}
              chosen={(c) => v.classicPalette === c}
              onChoose={v.setClassicPalette}
            >
              {(c) => t(`settings.visualizer.classic.${c}`)}
            </Choices>
          ) : (
            <Choices
              role="group"
              aria-label={t('settings.visualizerPalette')}
              options={VISUALIZER_PALETTES}
              chosen={(p) => v.palette === p}
              onChoose={v.setPalette}
            >
              {(p) => t(`settings.visualizer.palette.${p}`)}
            </Choices>
          )}
        </>
      ) : null}
    </section>
  );
}
