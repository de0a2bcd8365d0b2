// The two controls of the mixer pages: the rotary knob and the vertical fader.

import { useRef, type KeyboardEvent, type PointerEvent, type WheelEvent } from 'react';
import { snap, travelOf, valueOf, type Range } from './dsp';

const DRAG_PX = 170;

export function Knob({
  label,
  value,
  range,
  format,
  onChange,
  size = 64,
  disabled = false,
  hint,
}: {
  label: string;
  value: number;
  range: Range;
  format: (value: number) => string;
  onChange: (value: number) => void;
  size?: number;
  disabled?: boolean;
  hint?: string;
}) {
  const drag = useRef<{ y: number; travel: number } | null>(null);
  const travel = travelOf(value, range);
  const set = (next: number) => {
    if (!disabled) onChange(next);
  };
  const step = (count: number) => set(snap(value + count * range.step, range));

  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (disabled) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { y: e.clientY, travel };
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const start = drag.current;
    if (!start) return;
    const per = e.shiftKey ? DRAG_PX * 6 : DRAG_PX;
    set(valueOf(start.travel + (start.y - e.clientY) / per, range));
  };
  const up = () => {
    drag.current = null;
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    const moves: Record<string, () => void> = {
      ArrowUp: () => step(1),
      ArrowRight: () => step(1),
      ArrowDown: () => step(-1),
      ArrowLeft: () => step(-1),
      PageUp: () => step(10),
      PageDown: () => step(-10),
      Home: () => set(range.min),
      End: () => set(range.max),
    };
    const action = moves[e.key];
    if (!action) return;
    e.preventDefault();
    action();
  };
  const wheel = (e: WheelEvent<HTMLDivElement>) => step(e.deltaY < 0 ? 1 : -1);

  const r = size / 2 - 4;
  const c = size / 2;
  const angle = (t: number) => ((-135 + 270 * t - 90) * Math.PI) / 180;
  const point = (t: number, radius = r) => [c + radius * Math.cos(angle(t)), c + radius * Math.sin(angle(t))];
  const arc = (t: number) => {
    const [sx, sy] = point(0);
    const [ex, ey] = point(t);
    return `M${sx.toFixed(2)} ${sy.toFixed(2)} A${r} ${r} 0 ${270 * t > 180 ? 1 : 0} 1 ${ex.toFixed(2)} ${ey.toFixed(2)}`;
  };
  const [px, py] = point(travel, r - 6);
  return (
    <div className={`knob${disabled ? ' disabled' : ''}`}>
      <div
        role="slider"
        tabIndex={disabled ? -1 : 0}
        aria-label={label}
        aria-valuemin={range.min}
        aria-valuemax={range.max}
        aria-valuenow={value}
        aria-valuetext={format(value)}
        aria-disabled={disabled}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={up}
        onKeyDown={key}
        onWheel={wheel}
        onDoubleClick={() => set(range.reset)}
      >
        <svg width={size} height={size} aria-hidden="true">
          <path className="knob-arc" d={arc(1)} />
          {travel > 0.001 && <path className="knob-fill" d={arc(Math.min(travel, 0.9999))} />}
          {Array.from({ length: 9 }, (_, i) => {
            const [ax, ay] = point(i / 8, r + 2);
            const [bx, by] = point(i / 8, r - 1);
            return <line key={i} className="knob-tick" x1={ax} y1={ay} x2={bx} y2={by} />;
          })}
          <line className="knob-pointer" x1={c} y1={c} x2={px} y2={py} />
        </svg>
      </div>
      <div className="knob-label">{label}</div>
      <div className="knob-value">{format(value)}</div>
      {hint && <div className="knob-hint">{hint}</div>}
    </div>
  );
}

export interface FaderTick {
  travel: number;
  label: string;
}

export function Fader({
  label,
  travel,
  ticks,
  readout,
  onChange,
  neutral,
  step = 0.01,
  height = 200,
  compact = false,
  disabled = false,
}: {
  label: string;
  travel: number;
  ticks: FaderTick[];
  readout: string;
  onChange: (travel: number) => void;
  neutral?: number;
  step?: number;
  height?: number;
  compact?: boolean;
  disabled?: boolean;
}) {
  const track = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const clamp = (t: number) => Math.min(1, Math.max(0, t));
  const fromPointer = (clientY: number) => {
    const box = track.current?.getBoundingClientRect();
    if (!box || box.height === 0) return;
    onChange(clamp(1 - (clientY - box.top) / box.height));
  };
  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (disabled) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    dragging.current = true;
    fromPointer(e.clientY);
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    if (dragging.current) fromPointer(e.clientY);
  };
  const up = () => {
    dragging.current = false;
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    const sign = e.key === 'ArrowUp' || e.key === 'ArrowRight' ? 1 : e.key === 'ArrowDown' || e.key === 'ArrowLeft' ? -1 : 0;
    if (sign === 0) return;
    e.preventDefault();
    onChange(clamp(travel + sign * step * (e.shiftKey ? 10 : 1)));
  };
  const shown = clamp(travel);
  return (
    <div className={`fader${compact ? ' compact' : ''}${disabled ? ' held' : ''}`}>
      <div className="fader-label">{label}</div>
      <div className="fader-body" style={{ height }}>
        <div className="fader-ticks" aria-hidden="true">
          {ticks.map((tick) => (
            <span key={tick.label} style={{ bottom: `${(tick.travel * 100).toFixed(2)}%` }}>
              {tick.label}
            </span>
          ))}
        </div>
        <div
          ref={track}
          className="fader-track"
          role="slider"
          tabIndex={disabled ? -1 : 0}
          aria-label={label}
          aria-valuemin={0}
          aria-valuemax={1}
          aria-valuenow={Number(shown.toFixed(4))}
          aria-valuetext={readout}
          aria-disabled={disabled}
          aria-orientation="vertical"
          onPointerDown={down}
          onPointerMove={move}
          onPointerUp={up}
          onPointerCancel={up}
          onKeyDown={key}
        >
          <div className="fader-fill" style={{ height: `${(shown * 100).toFixed(2)}%` }} />
          {neutral !== undefined && <div className="fader-neutral" style={{ bottom: `${(neutral * 100).toFixed(2)}%` }} />}
          <div className="fader-cap" style={{ bottom: `${(shown * 100).toFixed(2)}%` }} />
        </div>
      </div>
      <div className="fader-readout">{readout}</div>
    </div>
  );
}
