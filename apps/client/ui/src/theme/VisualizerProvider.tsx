// The now-playing screen's visualizer choices, kept above the session gate so
// they survive sign-out. Each setter stores its value at once.

import { createContext, useContext, useMemo, useState, type ReactNode } from 'react';
import { storage, type VisualizerClassic, type VisualizerPalette, type VisualizerStyle } from '../storage';

export interface VisualizerSettings {
  enabled: boolean;
  style: VisualizerStyle;
  palette: VisualizerPalette;
  classicPalette: VisualizerClassic;
  setEnabled: (on: boolean) => void;
  setStyle: (style: VisualizerStyle) => void;
  setPalette: (palette: VisualizerPalette) => void;
  setClassicPalette: (classic: VisualizerClassic) => void;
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
  const [enabled, setEnabled] = useState(storage.visualizer);
  const [style, setStyle] = useState(storage.visualizerStyle);
  const [palette, setPalette] = useState(storage.visualizerPalette);
  const [classicPalette, setClassicPalette] = useState(storage.visualizerClassic);

  const value = useMemo<VisualizerSettings>(
    () => ({
      enabled,
      style,
      palette,
      classicPalette,
      setEnabled: stored(setEnabled, storage.setVisualizer),
      setStyle: stored(setStyle, storage.setVisualizerStyle),
      setPalette: stored(setPalette, storage.setVisualizerPalette),
      setClassicPalette: stored(setClassicPalette, storage.setVisualizerClassic),
    }),
    [enabled, style, palette, classicPalette],
  );
  return <VisualizerContext.Provider value={value}>{children}</VisualizerContext.Provider>;
}

export function useVisualizer(): VisualizerSettings {
  const value = useContext(VisualizerContext);
  if (!value) throw new Error('useVisualizer вне VisualizerProvider');
  return value;
}
