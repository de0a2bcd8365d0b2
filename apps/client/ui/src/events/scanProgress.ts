import { useQuery } from '@tanstack/react-query';
import { keys } from '../api/keys';

// The latest scan.progress payload, or nothing while no scan runs. Only the
// event channel fills this read; it is never fetched and never goes stale.
export function useScanProgress(): unknown {
  const { data } = useQuery({
    queryKey: keys.scanProgress(),
    queryFn: () => null,
    enabled: false,
    staleTime: Infinity,
  });
  return data ?? undefined;
}
