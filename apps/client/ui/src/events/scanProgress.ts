import { useQuery } from '@tanstack/react-query';
import { keys } from '../api/keys';
import type { ScanProgressEvent } from '../api/types/scan';

// The latest scan.progress payload, or nothing while no scan runs. Only the
// event channel fills this read; it is never fetched and never goes stale.
export function useScanProgress(): ScanProgressEvent | undefined {
  const { data } = useQuery<ScanProgressEvent | null>({
    queryKey: keys.scanProgress(),
    queryFn: (): ScanProgressEvent | null => null,
    enabled: false,
    staleTime: Infinity,
  });
  return data ?? undefined;
}
