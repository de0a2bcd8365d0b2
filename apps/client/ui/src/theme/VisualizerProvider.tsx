// The now-playing screen's visualizer choices, kept above the session gate so
// they survive sign-out. The screen itself comes with the player.

import { createContext, useContext, useMemo, useState, type ReactNode } from 'react';
import { storage, type VisualizerClassic, type VisualizerPalette, type VisualizerStyle } from '../storage';

export interface VisualizerSettings {
  screensaverAuto: boolean;
  visualizer: boolean;
  style: VisualizerStyle;
  palette: VisualizerPalette;
  classic: VisualizerClassic;
  setScreensaverAuto: (on: boolean) => void;
  setVisualizer: (on: boolean) => void;
  setStyle: (style: VisualizerStyle) => void;
  setPalette: (palette: VisualizerPalette) => void;
  setClassic: (classic: VisualizerClassic) => void;
}

const VisualizerContext = createContext<VisualizerSettings | null>(null);

// A setter that stores through the given storage writer and updates state.
function stored<T>(set: (value: T) => void, write: (value: T) => void) {
  return (value: T) => {
    write(value);
    set(value);
  };
}

export function VisualizerProvider({ children }: { children: ReactNode }) {
  const [screensaverAuto, setScreensaverAuto] = useState(storage.screensaverAuto);
  const [visualizer, setVisualizer] = useState(storage.visualizer);
  const [style, setStyle] = useState(storage.visualizerStyle);
  const [palette, setPalette] = useState(storage.visualizerPalette);
  const [classic, setClassic] = useState(storage.visualizerClassic);

  const value = useMemo<VisualizerSettings>(
    () => ({
      screensaverAuto,
      visualizer,
      style,
      palette,
      classic,
      setScreensaverAuto: stored(setScreensaverAuto, storage.setScreensaverAuto),
      setVisualizer: stored(setVisualizer, storage.setVisualizer),
      setStyle: stored(setStyle, storage.setVisualizerStyle),
      setPalette: stored(setPalette, storage.setVisualizerPalette),
      setClassic: stored(setClassic, storage.setVisualizerClassic),
    }),
    [screensaverAuto, visualizer, style, palette, classic],
  );
  return <VisualizerContext.Provider value={value}>{children}</VisualizerContext.Provider>;
}

export function useVisualizer(): VisualizerSettings {
  const value = useContext(VisualizerContext);
  if (!value) throw new Error('useVisualizer вне VisualizerProvider');
  return value;
}
