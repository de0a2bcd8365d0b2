import { render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CardGrid, columnsFor, VirtualList } from './lists';

// jsdom lays nothing out: give every element the size of a window.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(800);
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
});
afterEach(() => vi.restoreAllMocks());

const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `r${i}` }));

function list(count: number, hasMore: boolean, loadingMore = false) {
  const loadMore = vi.fn();
  const view = render(
    <VirtualList
      items={rows(count)}
      itemKey={(r) => r.id}
      renderRow={(r) => <span data-testid="row">{r.id}</span>}
      hasMore={hasMore}
      loadingMore={loadingMore}
      loadMore={loadMore}
    />,
  );
  return { loadMore, ...view };
}

describe('virtual list', () => {
  it('renders only the rows in view and a margin, and asks for nothing far from the end', () => {
    const { loadMore } = list(5000, true);
    const shown = screen.getAllByTestId('row').length;
    expect(shown).toBeGreaterThan(8);
    expect(shown).toBeLessThan(60);
    expect(loadMore).not.toHaveBeenCalled();
  });

  it.each([
    ['asks for the next page near the end', true, false, 1],
    ['waits while a page is loading', true, true, 0],
    ['asks for nothing after the last page', false, false, 0],
  ])('%s', (_, hasMore, loading, calls) => {
    const { loadMore } = list(10, hasMore, loading);
    expect(loadMore.mock.calls.length > 0).toBe(calls > 0);
    expect(screen.queryByText('…') !== null).toBe(hasMore);
  });
});

function grid(count: number, hasMore: boolean) {
  const loadMore = vi.fn();
  render(
    <CardGrid
      items={rows(count)}
      itemKey={(r) => r.id}
      renderCard={(r) => <span data-testid="card">{r.id}</span>}
      hasMore={hasMore}
      loadMore={loadMore}
    />,
  );
  const cards = screen.getAllByTestId('card').map((el) => el.textContent);
  return { loadMore, cards };
}

describe('card grid', () => {
  // A measured row is as tall as a row of real cards.
  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(230);
  });

  it.each([
    [0, 1],
    [159, 1],
    [336, 2],
    [800, 4],
    [1200, 6],
  ])('a grid %i px wide has %i columns', (width, columns) => {
    expect(columnsFor(width)).toBe(columns);
  });

  it('renders whole rows in view and a margin, from the first card, and asks for nothing far from the end', () => {
    // 800 px wide: 4 columns.
    const { loadMore, cards } = grid(5000, true);
    expect(cards[0]).toBe('r0');
    expect(cards.length % 4).toBe(0);
    expect(cards.length).toBeGreaterThanOrEqual(8);
    expect(cards.length).toBeLessThan(60);
    expect(cards).not.toContain('r4999');
    expect(loadMore).not.toHaveBeenCalled();
  });

  it.each([
    ['asks for the next page near the end', true, 1],
    ['asks for nothing after the last page', false, 0],
  ])('%s', (_, hasMore, calls) => {
    const { loadMore, cards } = grid(10, hasMore);
    expect(cards).toHaveLength(10);
    expect(loadMore.mock.calls.length > 0).toBe(calls > 0);
  });
});
