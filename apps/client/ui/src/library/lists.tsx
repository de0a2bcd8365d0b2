import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';

export interface VirtualListProps<T> {
  items: readonly T[];
  itemKey: (item: T, index: number) => string;
  renderRow: (item: T, index: number) => ReactNode;
  rowHeight?: number;
  hasMore: boolean;
  loadingMore: boolean;
  loadMore: () => void;
}

// Only the visible rows and 8 on either side are rendered; the next page is
// asked for once the last rendered row is within 20 rows of the loaded end.
export function VirtualList<T>({ items, itemKey, renderRow, rowHeight = 56, hasMore, loadingMore, loadMore }: VirtualListProps<T>) {
  const parent = useRef<HTMLDivElement>(null);
  const count = items.length + (hasMore ? 1 : 0);
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => parent.current,
    estimateSize: () => rowHeight,
    overscan: 8,
    initialRect: { width: 800, height: 800 },
  });
  const rows = virtualizer.getVirtualItems();
  const last = rows.length > 0 ? rows[rows.length - 1].index : -1;
  useEffect(() => {
    if (hasMore && !loadingMore && last >= items.length - 20) loadMore();
  }, [hasMore, loadingMore, last, items.length, loadMore]);
  return (
    <div ref={parent} className="virtual-list" data-testid="virtual-list">
      <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
        {rows.map((row) => (
          <div
            key={row.index < items.length ? itemKey(items[row.index], row.index) : '__more'}
            className="virtual-row"
            style={{ position: 'absolute', top: 0, left: 0, right: 0, height: rowHeight, transform: `translateY(${row.start}px)` }}
          >
            {row.index < items.length ? renderRow(items[row.index], row.index) : <div className="row-more">…</div>}
          </div>
        ))}
      </div>
    </div>
  );
}

export interface CardGridProps<T> {
  items: readonly T[];
  itemKey: (item: T) => string;
  renderCard: (item: T) => ReactNode;
  hasMore?: boolean;
  loadMore?: () => void;
}

// Cards are laid out in rows of as many 160 px columns as the grid's width
// holds; only the rows in view of the page's scroller, and 3 on either side,
// are rendered. The next page is asked for once the last rendered row is
// within 3 rows of the loaded end.
const CARD_MIN_PX = 160;
const CARD_GAP_PX = 16;
const CARD_ROW_ESTIMATE_PX = 230;
const UNMEASURED_ROWS = 8;

export function columnsFor(width: number): number {
  return Math.max(1, Math.floor((width + CARD_GAP_PX) / (CARD_MIN_PX + CARD_GAP_PX)));
}

function scrollerOf(el: HTMLElement | null): HTMLElement | null {
  for (let node = el?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

export function CardGrid<T>({ items, itemKey, renderCard, hasMore = false, loadMore }: CardGridProps<T>) {
  const grid = useRef<HTMLDivElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [width, setWidth] = useState(0);
  const [margin, setMargin] = useState(0);

  useLayoutEffect(() => {
    const el = grid.current;
    if (!el) return;
    const parent = scrollerOf(el);
    setScroller(parent);
    const measure = () => {
      setWidth(el.clientWidth);
      if (parent) setMargin(el.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    // Content above the grid that grows moves it down: its parent grows too.
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    if (el.parentElement) observer.observe(el.parentElement);
    return () => observer.disconnect();
  }, []);

  const columns = columnsFor(width);
  const rowCount = Math.ceil(items.length / columns);
  const virtualizer = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scroller,
    estimateSize: () => CARD_ROW_ESTIMATE_PX,
    overscan: 3,
    gap: CARD_GAP_PX,
    scrollMargin: margin,
    initialRect: { width: 800, height: 800 },
  });
  const inView = virtualizer.getVirtualItems();
  // A scroller with no height yet (not laid out, or hidden) shows nothing in
  // view: the first rows are rendered as they would stand.
  const rows =
    inView.length > 0 || rowCount === 0
      ? inView
      : Array.from({ length: Math.min(rowCount, UNMEASURED_ROWS) }, (_, index) => ({
          key: index,
          index,
          start: margin + index * (CARD_ROW_ESTIMATE_PX + CARD_GAP_PX),
        }));
  const last = inView.length > 0 ? inView[inView.length - 1].index : -1;
  useEffect(() => {
    if (hasMore && loadMore && last >= rowCount - 3) loadMore();
  }, [hasMore, loadMore, last, rowCount]);

  return (
    <div ref={grid} className="card-rows" data-testid="card-grid" style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
      {rows.map((row) => (
        <div
          key={row.key}
          ref={virtualizer.measureElement}
          data-index={row.index}
          className="card-grid"
          style={{
            position: 'absolute',
            top: 0,
            left: 0,
            right: 0,
            gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
            transform: `translateY(${row.start - virtualizer.options.scrollMargin}px)`,
          }}
        >
          {items.slice(row.index * columns, row.index * columns + columns).map((item) => (
            <div key={itemKey(item)} className="card-cell">
              {renderCard(item)}
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}
