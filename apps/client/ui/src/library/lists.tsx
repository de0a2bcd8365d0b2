import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useRef, type ReactNode } from 'react';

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

// A sentinel after the last card asks for the next page when it scrolls in.
export function CardGrid<T>({ items, itemKey, renderCard, hasMore = false, loadMore }: CardGridProps<T>) {
  const sentinel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = sentinel.current;
    if (!el || !hasMore || !loadMore || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) loadMore();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [hasMore, loadMore]);
  return (
    <div className="card-grid">
      {items.map((item) => (
        <div key={itemKey(item)} className="card-cell">
          {renderCard(item)}
        </div>
      ))}
      {hasMore ? <div ref={sentinel} className="grid-sentinel" data-testid="grid-sentinel" /> : null}
    </div>
  );
}
