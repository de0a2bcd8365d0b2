// The equaliser graph: grid, curves and draggable band points.

import { useRef, useState, type PointerEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { clampTo, RANGES } from './dsp';
import type { EqBand } from '../api/types/dsp';
import { curvePath, frequencyAt, gainAt, sampleCurve, xFraction, yFraction } from './eqCurve';
import { signedDb } from './format';

const WIDTH = 720;
const LEFT = 30;
const BOTTOM = 22;
const GRID_HZ = [30, 60, 100, 200, 300, 500, 1000, 2000, 3000, 5000, 10000, 20000];
const MAJOR = new Set([100, 1000, 10000]);
const GRID_DB = [-18, -12, -6, 0, 6, 12, 18];
const LABEL_DB = [-12, 0, 12];
const FREQ_LABELS: Array<[number, string]> = [
  [100, '100'],
  [1000, '1k'],
  [10000, '10k'],
];

export interface EqGraphProps {
  bands: EqBand[];
  rate: number;
  height?: number;
  selected?: number | null;
  compare?: EqBand[];
  readOnly?: boolean;
  onSelect?: (band: number) => void;
  onBand?: (band: number, members: Partial<EqBand>) => void;
  onAdd?: (freqHz: number) => void;
}

export function EqGraph({ bands, rate, height = 280, selected = null, compare, readOnly = false, onSelect, onBand, onAdd }: EqGraphProps) {
  const { t } = useI18n();
  const svg = useRef<SVGSVGElement>(null);
  const [dragging, setDragging] = useState<number | null>(null);
  const [hover, setHover] = useState<number | null>(null);
  const [cursor, setCursor] = useState<number | null>(null);
  const plotW = WIDTH - LEFT;
  const plotH = height - BOTTOM;
  const x = (f: number) => LEFT + xFraction(f) * plotW;
  const y = (db: number) => yFraction(db) * plotH;
  const path = (list: EqBand[]) => curvePath(sampleCurve(list, rate), plotW, plotH, LEFT, 0);

  // Pointer position as fractions of the plot, each held to 0..1.
  const fractions = (e: { clientX: number; clientY: number }) => {
    const el = svg.current;
    if (!el) return null;
    let vx: number;
    let vy: number;
    // The drawing keeps its aspect, so the screen-to-drawing map is the
    // element's own matrix, not its box.
    const ctm = el.getScreenCTM?.();
    if (ctm) {
      const p = new DOMPoint(e.clientX, e.clientY).matrixTransform(ctm.inverse());
      vx = p.x;
      vy = p.y;
    } else {
      const box = el.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) return null;
      vx = ((e.clientX - box.left) * WIDTH) / box.width;
      vy = ((e.clientY - box.top) * height) / box.height;
    }
    const clamp = (v: number) => Math.min(1, Math.max(0, v));
    return { fx: clamp((vx - LEFT) / plotW), fy: clamp(vy / plotH), vx };
  };

  const pressPoint = (index: number) => (e: PointerEvent<SVGGElement>) => {
    if (readOnly) return;
    e.stopPropagation();
    svg.current?.setPointerCapture?.(e.pointerId);
    onSelect?.(index);
    setDragging(index);
  };
  const move = (e: PointerEvent<SVGSVGElement>) => {
    if (readOnly) return;
    const at = fractions(e);
    if (!at) return;
    setCursor(Math.min(WIDTH, Math.max(LEFT, at.vx)));
    if (dragging === null) return;
    if (e.altKey) {
      onBand?.(dragging, { q: clampTo(0.1 * 120 ** at.fx, RANGES.q) });
    } else {
      onBand?.(dragging, {
        freqHz: Math.round(frequencyAt(at.fx)),
        gainDb: Math.round(gainAt(at.fy) * 10) / 10,
      });
    }
  };
  const release = () => setDragging(null);
  const doubleClick = (e: React.MouseEvent<SVGSVGElement>) => {
    if (readOnly) return;
    const at = fractions(e);
    if (at) onAdd?.(Math.round(frequencyAt(at.fx)));
  };

  const shown = dragging ?? hover;
  const shownBand = shown !== null ? bands[shown] : undefined;
  const enabled = bands.filter((b) => b.enabled);
  return (
    <figure className="eq-graph">
      <svg
        ref={svg}
        viewBox={`0 0 ${WIDTH} ${height}`}
        width="100%"
        height={height}
        role="img"
        aria-label={t('mixer.curveLabel', { count: bands.length })}
        data-testid={readOnly ? 'eq-compare' : 'eq-graph'}
        onPointerMove={move}
        onPointerUp={release}
        onPointerCancel={release}
        onPointerLeave={() => setCursor(null)}
        onDoubleClick={doubleClick}
      >
        {GRID_HZ.map((f) => (
          <line key={f} className={MAJOR.has(f) ? 'grid major' : 'grid'} x1={x(f)} x2={x(f)} y1={0} y2={plotH} />
        ))}
        {GRID_DB.map((db) => (
          <line key={db} className={db === 0 ? 'grid zero' : 'grid'} x1={LEFT} x2={WIDTH} y1={y(db)} y2={y(db)} />
        ))}
        {LABEL_DB.map((db) => (
          <text key={db} className="axis" x={LEFT - 4} y={y(db) + 4} textAnchor="end">
            {signedDb(db, 0)}
          </text>
        ))}
        {FREQ_LABELS.map(([f, label]) => (
          <text key={f} className="axis" x={x(f)} y={height - 6} textAnchor="middle">
            {label}
          </text>
        ))}
        {compare && <path className="curve compare" d={path(compare)} data-testid="curve-compare" />}
        {bands.length > 1 &&
          bands.map((band, i) =>
            band.enabled ? <path key={i} className={`curve band${i === selected ? ' selected' : ''}`} d={path([band])} /> : null,
          )}
        <path className="curve total" d={path(enabled)} data-testid="curve-total" />
        {cursor !== null && !readOnly && <line className="cursor" x1={cursor} x2={cursor} y1={0} y2={plotH} />}
        {bands.map((band, i) => (
          <g
            key={i}
            className={`band-point${band.enabled ? '' : ' off'}${i === selected ? ' selected' : ''}`}
            data-band={i + 1}
            transform={`translate(${x(band.freqHz).toFixed(2)} ${y(band.gainDb).toFixed(2)})`}
            onPointerDown={pressPoint(i)}
            onPointerEnter={() => setHover(i)}
            onPointerLeave={() => setHover(null)}
          >
            <circle r={9} />
            <text textAnchor="middle" y={4}>
              {i + 1}
            </text>
          </g>
        ))}
        {shownBand && !readOnly && (
          <text className="readout" x={Math.min(x(shownBand.freqHz) + 12, WIDTH - 130)} y={Math.max(12, y(shownBand.gainDb) - 12)}>
            {`${Math.round(shownBand.freqHz)} Hz · ${signedDb(shownBand.gainDb)} dB · Q ${shownBand.q.toFixed(2)}`}
          </text>
        )}
      </svg>
      <figcaption className="hint">{t('mixer.graphHint', { ceiling: 24, rate: Number((rate / 1000).toFixed(1)) })}</figcaption>
    </figure>
  );
}

// The rack's 100 × 70 miniature.
export function EqMiniature({ bands, rate }: { bands: EqBand[]; rate: number }) {
  const points = sampleCurve(
    bands.filter((b) => b.enabled),
    rate,
    48,
  );
  return (
    <svg className="eq-mini" width={100} height={70} viewBox="0 0 100 70" aria-hidden="true">
      <line className="grid zero" x1={0} x2={100} y1={35} y2={35} />
      <path className="curve total" d={curvePath(points, 100, 70)} />
    </svg>
  );
}
