import { usePeakHold } from './report';
import { cellClass, heldCell, LADDER_CELLS, LADDER_SCALE, litCells, scalePosition } from './visualizer';

const CELLS = Array.from({ length: LADDER_CELLS }, (_, k) => k);

function Bar({ name, peakDb }: { name: string; peakDb: number | null | undefined }) {
  const held = usePeakHold(peakDb);
  const lit = litCells(peakDb);
  const hold = heldCell(lit, held);
  return (
    <div className="ladder-bar" data-channel={name} data-lit={lit}>
      {CELLS.map((k) => (
        <span
          key={k}
          className={`ladder-cell ${cellClass(k)}${k < lit ? ' lit' : ''}${k === hold ? ' held' : ''}`}
          style={{ bottom: `${(k / LADDER_CELLS) * 100}%` }}
        />
      ))}
      <span className="ladder-name">{name}</span>
    </div>
  );
}

export function LevelLadder({ label, left, right }: { label: string; left?: number | null; right?: number | null }) {
  return (
    <div className="ladder" role="img" aria-label={label}>
      <Bar name="L" peakDb={left} />
      <Bar name="R" peakDb={right} />
      <div className="ladder-scale" aria-hidden="true">
        {LADDER_SCALE.map((db) => (
          <span key={db} style={{ bottom: `${scalePosition(db) * 100}%` }}>
            {db > 0 ? `+${db}` : db < 0 ? `\u2212${-db}` : '0'}
          </span>
        ))}
      </div>
    </div>
  );
}
