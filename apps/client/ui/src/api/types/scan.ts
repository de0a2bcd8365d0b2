// Library scans: a job, its errors and its progress events.

export interface ScanProgressEvent {
  phase?: string;
  filesSeen?: number;
  filesTotal?: number;
  finished?: boolean;
}

export interface ScanJob {
  id: string;
  state: string;
  phase?: string | null;
  startedAt?: string | null;
  filesSeen?: number | null;
  filesTotal?: number | null;
  // The errors the scan recorded so far.
  errors?: number | null;
}

export interface ScanError {
  id: string;
  scanJobId: string;
  kind: string;
  message: string;
  path: string;
  createdAt: string;
  resolvedAt?: string | null;
  lost?: boolean;
}
