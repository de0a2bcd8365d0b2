// The numbers behind the now-playing screen's pictures: the level ladder,
// the spectrum curves of the aurora and dune styles, the falling markers of
// the LED style and the colours of the palettes. Drawing lives in the
// components; everything here is plain arithmetic so it can be checked.

// dB → fraction of the ladder's height, straight lines between the points.
const LADDER: ReadonlyArray<readonly [number, number]> = [
  [-60, 0],
  [-48, 0.1],
  [-24, 0.4],
  [-12, 0.58],
  [-6, 0.68],
  [-3, 0.75],
  [0, 0.84],
  [2, 0.93],
  [4, 1],
];

export const LADDER_CELLS = 32;
export const LADDER_SCALE = [-48, -24, -12, -6, 0, 4] as const;

// Straight lines through the table, reading column `from` and answering
// column `to`; the table rises in both.
function through(value: number, from: 0 | 1, to: 0 | 1): number {
  for (let i = 1; i < LADDER.length; i += 1) {
    const hi = LADDER[i];
    if (value <= hi[from]) {
      const lo = LADDER[i - 1];
      return lo[to] + ((value - lo[from]) / (hi[from] - lo[from])) * (hi[to] - lo[to]);
    }
  }
  return LADDER[LADDER.length - 1][to];
}

export function ladderFraction(db: number | null | undefined): number {
  if (db === null || db === undefined || Number.isNaN(db) || db <= -60) return 0;
  if (db >= 4) return 1;
  return through(db, 0, 1);
}

export function ladderDb(fraction: number): number {
  if (fraction <= 0) return -60;
  if (fraction >= 1) return 4;
  return through(fraction, 1, 0);
}

// The small epsilon keeps a peak that lands exactly on a cell's top from
// lighting the next one through rounding.
export function litCells(db: number | null | undefined): number {
  return Math.min(LADDER_CELLS, Math.max(0, Math.ceil(ladderFraction(db) * LADDER_CELLS - 1e-9)));
}

export type LevelClass = 'ok' | 'warning' | 'risk';

export function levelClass(db: number): LevelClass {
  if (db >= -0.1) return 'risk';
  if (db >= -1) return 'warning';
  return 'ok';
}

export function cellClass(k: number): LevelClass {
  return levelClass(ladderDb((k + 1) / LADDER_CELLS));
}

// The held cell's index, when it sits above the lit ones.
export function heldCell(lit: number, heldDb: number | null | undefined): number | null {
  const index = litCells(heldDb) - 1;
  return index >= lit ? index : null;
}

export function scalePosition(db: number): number {
  return Math.max(0, ladderFraction(db) - 0.5 / LADDER_CELLS);
}

// The meter scale: −60 dBFS empty, 0 dBFS full, linear in dB; a missing
// level counts as −60.
export function meterFraction(db: number | null | undefined): number {
  if (db === null || db === undefined || !Number.isFinite(db)) return 0;
  return Math.min(1, Math.max(0, (db + 60) / 60));
}

// ---- curves

export interface Point {
  x: number;
  y: number;
}

const one = (value: number) => String(Math.round(value * 10) / 10);

// A smooth line through the points: between P(i) and P(i+1) a cubic Bézier
// with control points P(i) + (P(i+1) − P(i−1))/6 and P(i+1) − (P(i+2) − P(i))/6,
// indexes clamped to the ends.
export function smoothPath(points: readonly Point[]): string {
  if (points.length === 0) return '';
  const at = (i: number) => points[Math.min(points.length - 1, Math.max(0, i))];
  let path = `M${one(points[0].x)},${one(points[0].y)}`;
  for (let i = 0; i < points.length - 1; i += 1) {
    const p0 = at(i - 1);
    const p1 = at(i);
    const p2 = at(i + 1);
    const p3 = at(i + 2);
    const c1 = { x: p1.x + (p2.x - p0.x) / 6, y: p1.y + (p2.y - p0.y) / 6 };
    const c2 = { x: p2.x - (p3.x - p1.x) / 6, y: p2.y - (p3.y - p1.y) / 6 };
    path += ` C${one(c1.x)},${one(c1.y)} ${one(c2.x)},${one(c2.y)} ${one(p2.x)},${one(p2.y)}`;
  }
  return path;
}

export const PICTURE = { width: 1000, height: 200 } as const;

// Bands spread over the full width; one band sits at x 0.
function spread(fractions: readonly number[], y: (fraction: number) => number): Point[] {
  const span = Math.max(1, fractions.length - 1);
  return fractions.map((f, i) => ({ x: (PICTURE.width * i) / span, y: y(f) }));
}

export function auroraPoints(fractions: readonly number[]): Point[] {
  return spread(fractions, (f) => PICTURE.height - f * PICTURE.height * 0.88);
}

export const DUNE_LAYERS = [
  { from: 0.55, to: 1, base: 46, depth: 40, opacity: 0.45 },
  { from: 0.4, to: 0.86, base: 72, depth: 46, opacity: 0.55 },
  { from: 0.26, to: 0.72, base: 98, depth: 52, opacity: 0.65 },
  { from: 0.12, to: 0.58, base: 126, depth: 58, opacity: 0.78 },
  { from: 0, to: 0.46, base: 156, depth: 66, opacity: 0.95 },
] as const;

// Each layer, back to front, takes its own stretch of the bands.
export function duneLayers(fractions: readonly number[]): Point[][] {
  const last = fractions.length - 1;
  return DUNE_LAYERS.map((layer) => {
    const from = Math.round(layer.from * last);
    const to = Math.round(layer.to * last);
    return spread(fractions.slice(from, to + 1), (f) => layer.base - f * layer.depth);
  });
}

// The path that closes a line down to the picture's bottom, for its fill.
export function areaPath(points: readonly Point[]): string {
  if (points.length === 0) return '';
  const first = points[0];
  const last = points[points.length - 1];
  return `${smoothPath(points)} L${one(last.x)},${PICTURE.height} L${one(first.x)},${PICTURE.height} Z`;
}

// ---- LED markers

export const MARKER_FALL_PER_MS = 0.0005;
export const FIRST_FRAME_MS = 16;
export const LONGEST_FRAME_MS = 200;

// Markers fall the full height in two seconds; a band's level pushes its
// marker up at once. `elapsed` is null for the first drawing.
export function stepMarkers(previous: readonly number[], fractions: readonly number[], elapsed: number | null): number[] {
  const ms = elapsed === null ? FIRST_FRAME_MS : Math.min(LONGEST_FRAME_MS, Math.max(0, elapsed));
  return fractions.map((f, i) => Math.max(f, (previous[i] ?? 0) - ms * MARKER_FALL_PER_MS));
}

export function markerShown(value: number): number | null {
  return value > 0.01 ? Math.min(value, 0.99) : null;
}

// ---- colours

export const RAINBOW_TURN_MS = 9000;

export function rainbowHue(band: number, bands: number, nowMs: number): number {
  const base = Math.round(20 + (320 * band) / Math.max(1, bands - 1));
  const turn = ((nowMs % RAINBOW_TURN_MS) / RAINBOW_TURN_MS) * 360;
  return (base + turn) % 360;
}

function parseHex(colour: string): [number, number, number] | null {
  const m = /^#?([0-9a-f]{6}|[0-9a-f]{3})$/i.exec(colour.trim());
  if (!m) return null;
  const hex = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as [number, number, number];
}

// `share` of `a` and the rest of `b`, as #rrggbb; `a` alone when `b` does
// not parse, and nothing when `a` does not.
export function mixColours(a: string, b: string, share: number): string | undefined {
  const ca = parseHex(a);
  if (!ca) return undefined;
  const cb = parseHex(b) ?? ca;
  const mixed = ca.map((v, i) => Math.round(v * share + cb[i] * (1 - share)));
  return `#${mixed.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

export interface ThemeColours {
  focus: string;
  ok: string;
}

// The two colours of the aurora and dune palettes.
export function curveColours(palette: 'cover' | 'theme' | 'mono', cover: string | null | undefined, theme: ThemeColours): [string, string] {
  if (palette === 'mono') return ['#f4f7fb', '#8b95a5'];
  if (palette === 'theme') return [theme.focus, theme.ok];
  const first = (cover && parseHex(cover) ? cover : null) ?? theme.ok;
  return [first, mixColours(first, theme.focus, 0.45) ?? first];
}
