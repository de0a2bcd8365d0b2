// Answers of the settings reads: the server's description, the library
// folders, the cover-file store, external metadata and the server's own
// folder browser. Scan jobs and their errors are in scan.ts.

// What the server can do (GET /system/info).
export interface SystemInfo {
  name: string;
  version: string;
  apiVersion: string | number;
  transcodeFormats: string[];
  dsdModes: string[];
  upsampleRates: number[];
  upsampleFilters: string[];
  dsdUpsampleRates: number[];
  dsdUpsampleFilters: string[];
  dsdConvertOrders: number[];
}

export interface LibraryPath {
  id: string;
  path: string;
  enabled: boolean;
  addedAt?: string | null;
  lastScanAt?: string | null;
  lastScanStartedAt?: string | null;
  rootAccessible?: boolean | null;
  files?: number;
  missingFiles?: number;
}

export interface CoverStore {
  dir: string;
  files: number;
  bytes: number;
  removableFiles: number;
  removableBytes: number;
}

export interface CoverStorePurged {
  removedFiles: number;
  removedBytes: number;
  removedRows?: number;
}

export interface MetadataConfig {
  egress: boolean;
  contact?: string | null;
  counts?: { queued?: number; found?: number; notFound?: number; refused?: number; error?: number };
}

export interface FsRoot {
  path: string;
  label?: string | null;
  kind?: string | null;
  accessible?: boolean | null;
}

export interface FsRoots {
  roots: FsRoot[];
}

export interface FsEntry {
  name: string;
  path: string;
}

export interface FsDirectory {
  path: string;
  parent?: string | null;
  entries: FsEntry[];
  truncated?: boolean;
}
