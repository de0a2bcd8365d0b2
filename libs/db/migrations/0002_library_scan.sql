-- Music folders and the scans over them.

CREATE TABLE library_paths (
    id           TEXT PRIMARY KEY,
    -- A local directory or a share's mount point; no credentials are kept.
    path         TEXT NOT NULL UNIQUE,
    enabled      INTEGER NOT NULL DEFAULT 1,
    added_at     TEXT NOT NULL,
    last_scan_at TEXT
);

-- library_path_id NULL: a scan of the whole library.
CREATE TABLE scan_jobs (
    id              TEXT PRIMARY KEY,
    library_path_id TEXT REFERENCES library_paths(id) ON DELETE CASCADE,
    state           TEXT NOT NULL CHECK (state IN ('queued', 'running', 'finished', 'failed', 'cancelled')),
    phase           TEXT NOT NULL,
    started_at      TEXT NOT NULL,
    finished_at     TEXT,
    files_seen      INTEGER NOT NULL DEFAULT 0,
    files_changed   INTEGER NOT NULL DEFAULT 0,
    errors          INTEGER NOT NULL DEFAULT 0
);

-- Bound to the path, not to media_files: an unreadable file may have no row.
CREATE TABLE scan_errors (
    id          TEXT PRIMARY KEY,
    scan_job_id TEXT NOT NULL REFERENCES scan_jobs(id) ON DELETE CASCADE,
    path        TEXT NOT NULL,
    kind        TEXT NOT NULL,
    message     TEXT NOT NULL,
    created_at  TEXT NOT NULL,
    resolved_at TEXT
);
