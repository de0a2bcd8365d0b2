import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { VisualizerClassic, VisualizerPalette, VisualizerStyle } from '../storage';
import {
  areaPath,
  auroraPoints,
  curveColours,
  DUNE_LAYERS,
  duneLayers,
  markerShown,
  meterFraction,
  mixColours,
  PICTURE,
  rainbowHue,
  smoothPath,
  stepMarkers,
  type ThemeColours,
} from './visualizer';

export function themeColours(): ThemeColours {
  const css = getComputedStyle(document.documentElement);
  const read = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
  return { focus: read('--focus', '#7cb0ff'), ok: read('--ok', '#67d39a') };
}

// Milliseconds since the page started, once per animation frame, while on.
function useFrameClock(on: boolean): number {
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    if (!on) return;
    let frame = requestAnimationFrame(function tick(t) {
      setNow(t);
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [on]);
  return now;
}

interface Props {
  db: readonly number[];
  style: VisualizerStyle;
  palette: VisualizerPalette;
  classicPalette: VisualizerClassic;
  cover: string | null | undefined;
  label: string;
}

function bandColour(classic: VisualizerClassic, i: number, n: number, now: number, cover: string | null | undefined, theme: ThemeColours) {
  if (classic === 'rainbow') return `hsl(${rainbowHue(i, n, now).toFixed(1)} 80% 60%)`;
  if (classic === 'cover') {
    const top = mixColours(cover ?? theme.ok, theme.focus, 0.7) ?? theme.focus;
    return `linear-gradient(to bottom, ${top}, ${top}33)`;
  }
  return `linear-gradient(to top, ${theme.ok}, ${theme.focus})`;
}

function Bars({
  fractions,
  classic,
  cover,
  led,
}: {
  fractions: number[];
  classic: VisualizerClassic;
  cover?: string | null;
  led: boolean;
}) {
  const now = useFrameClock(led || classic === 'rainbow');
  const theme = themeColours();
  const markers = useRef<number[]>([]);
  const lastDraw = useRef<number | null>(null);
  if (led) {
    markers.current = stepMarkers(markers.current, fractions, lastDraw.current === null ? null : now - lastDraw.current);
    lastDraw.current = now;
  }
  const n = fractions.length;
  return (
    <div className={led ? 'viz-bars viz-led' : 'viz-bars'}>
      {fractions.map((f, i) => {
        const marker = led ? markerShown(markers.current[i] ?? 0) : null;
        return (
          <div className="viz-column" key={i}>
            <div className="viz-bar" style={{ height: `${f * 100}%`, background: bandColour(classic, i, n, now, cover, theme) }} />
            {marker !== null ? <div className="viz-marker" style={{ bottom: `${marker * 100}%` }} /> : null}
          </div>
        );
      })}
    </div>
  );
}

// One picture frame for both curve styles: the horizontal edge gradient and
// a vertical fill gradient from `top` to `bottom` opacity.
function CurveFrame({
  kind,
  colours,
  top,
  bottom,
  children,
}: {
  kind: string;
  colours: [string, string];
  top: number;
  bottom: number;
  children: ReactNode;
}) {
  const [first, second] = colours;
  return (
    <svg className="viz-curves" viewBox={`0 0 ${PICTURE.width} ${PICTURE.height}`} preserveAspectRatio="none" data-style={kind}>
      <defs>
        <linearGradient id="viz-edge" x1="0" x2="1" y1="0" y2="0">
          <stop offset="0" stopColor={second} />
          <stop offset="0.5" stopColor={first} />
          <stop offset="1" stopColor={second} />
        </linearGradient>
        <linearGradient id="viz-fill" x1="0" x2="0" y1="0" y2="1">
          <stop offset="0" stopColor={first} stopOpacity={top} />
          <stop offset="1" stopColor={second} stopOpacity={bottom} />
        </linearGradient>
        <filter id="viz-blur">
          <feGaussianBlur stdDeviation="6" />
        </filter>
      </defs>
      {children}
    </svg>
  );
}

function Curves({
  fractions,
  palette,
  cover,
  dunes,
}: {
  fractions: number[];
  palette: VisualizerPalette;
  cover?: string | null;
  dunes: boolean;
}) {
  const colours = curveColours(palette, cover, themeColours());
  if (dunes) {
    return (
      <CurveFrame kind="dunes" colours={colours} top={0.5} bottom={0.08}>
        {duneLayers(fractions).map((points, i) => (
          <g key={i} opacity={DUNE_LAYERS[i].opacity}>
            <path d={areaPath(points)} fill="url(#viz-fill)" />
            <path d={smoothPath(points)} fill="none" stroke="url(#viz-edge)" strokeWidth="2" />
          </g>
        ))}
      </CurveFrame>
    );
  }
  const points = auroraPoints(fractions);
  const line = smoothPath(points);
  return (
    <CurveFrame kind="aurora" colours={colours} top={0.55} bottom={0.02}>
      <path d={areaPath(points)} fill="url(#viz-fill)" />
      <path className="viz-glow" d={line} fill="none" stroke="url(#viz-edge)" strokeWidth="10" filter="url(#viz-blur)" />
      <path d={line} fill="none" stroke="url(#viz-edge)" strokeWidth="2.5" />
    </CurveFrame>
  );
}

// The spectrum picture in one of the four styles; an unknown style draws
// as classic.
export function Visualizer({ db, style, palette, classicPalette, cover, label }: Props) {
  const fractions = db.map((v) => meterFraction(v));
  return (
    <figure className="viz" aria-label={label} data-style={style}>
      {style === 'aurora' || style === 'dunes' ? (
        <Curves fractions={fractions} palette={palette} cover={cover} dunes={style === 'dunes'} />
      ) : (
        <Bars fractions={fractions} classic={classicPalette} cover={cover} led={style === 'led'} />
      )}
    </figure>
  );
}
