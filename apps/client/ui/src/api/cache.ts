// The query cache of the UI's reads and the two ways a change reaches it:
// marking reads stale, or storing the server's answer under a read's key.

import { QueryClient, type InvalidateQueryFilters, type Query, type QueryKey } from '@tanstack/react-query';
import { keys } from './keys';

export function createQueryCache(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: 1, staleTime: 10_000, refetchOnWindowFocus: false },
      mutations: { retry: false },
    },
  });
}

// Marks the reads the filters name stale. A read whose first answer is
// still on its way would otherwise keep that answer, which may predate the
// change: the query library joins a first fetch instead of restarting it.
// Such a fetch is cancelled (back to "no data", at once) so that the stale
// mark, also made at once, fetches again.
function markStale(cache: QueryClient, filters: InvalidateQueryFilters): Promise<void> {
  const first = (query: Query) => query.state.data === undefined && (!filters.predicate || filters.predicate(query));
  void cache.cancelQueries({ ...filters, fetchStatus: 'fetching', predicate: first });
  return cache.invalidateQueries(filters);
}

// A named read alone (a list of zones is not its zones' quality reads).
export function staleRead(cache: QueryClient, key: QueryKey): Promise<void> {
  return markStale(cache, { queryKey: key, exact: true });
}

// Every read whose key starts with the prefix.
export function stalePrefix(cache: QueryClient, prefix: QueryKey): Promise<void> {
  return markStale(cache, { queryKey: prefix });
}

// Every cached read, except those only events fill: they have nothing to
// fetch again.
export function staleEverything(cache: QueryClient): Promise<void> {
  return markStale(cache, { predicate: (query) => query.queryKey[0] !== keys.scanProgress()[0] });
}

export function staleLibraryAndSearch(cache: QueryClient): Promise<void> {
  return Promise.all([stalePrefix(cache, ['library']), stalePrefix(cache, ['search'])]).then(() => undefined);
}

export function staleZonesAndEndpoints(cache: QueryClient): Promise<void> {
  return Promise.all([staleRead(cache, keys.zones()), staleRead(cache, keys.endpoints())]).then(() => undefined);
}
