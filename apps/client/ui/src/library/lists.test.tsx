import { render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VirtualList } from './lists';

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
