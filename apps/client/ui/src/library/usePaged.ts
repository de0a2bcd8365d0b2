import { useInfiniteQuery } from '@tanstack/react-query';
import { useCallback } from 'react';
import type { PagedRead } from '../api/calls';
import { storage } from '../storage';

// Every loaded page of a cursor-paged read as one list.
export function usePaged<T>(options: PagedRead<T>) {
  const q = useInfiniteQuery(options);
  const items = (q.data?.pages ?? []).flatMap((p) => p.items ?? []);
  const { hasNextPage, isFetchingNextPage, fetchNextPage } = q;
  const loadMore = useCallback(() => {
    if (hasNextPage && !isFetchingNextPage) void fetchNextPage();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage]);
  return { q, items, hasMore: hasNextPage, loadingMore: isFetchingNextPage, loadMore };
}

export const showMissing = () => storage.showMissing();
