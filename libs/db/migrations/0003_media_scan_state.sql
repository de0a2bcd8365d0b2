-- One row per audio file, and the walker's memory of the last scan.

ALTER TABLE library_paths ADD COLUMN last_scan_started_at TEXT;
-- Checked on the host, not guessed from the path text.
ALTER TABLE library_paths ADD COLUMN fs_case_sensitive INTEGER NOT NULL DEFAULT 1;
-- An unmounted share must stop a scan, not look like a deleted library.
ALTER TABLE library_paths ADD COLUMN root_accessible INTEGER;
-- Two spellings of one folder on a case-insensitive file system collide here.
ALTER TABLE library_paths ADD COLUMN match_path TEXT;
CREATE UNIQUE INDEX idx_library_paths_match ON library_paths (match_path);

-- No CHECK on mode: the code's enumeration is the list.
ALTER TABLE scan_jobs ADD COLUMN mode TEXT NOT NULL DEFAULT 'full';
-- Destructive clean-up waits for a scan that confirmed it saw changes.
ALTER TABLE scan_jobs ADD COLUMN changes_detected INTEGER NOT NULL DEFAULT 0;
ALTER TABLE scan_jobs ADD COLUMN files_total INTEGER NOT NULL DEFAULT 0;

-- Identity is id and pid; the path is an attribute, so moving a file keeps
-- its history. Paths are relative with '/' so the database survives a move
-- between hosts. RESTRICT on the library path: a cascade would erase history.
-- last_scan_job_id has no reference, so pruning scan history never cascades
-- into the library. A vanished file stays as a tombstone (missing = 1).
CREATE TABLE media_files (
    id               TEXT PRIMARY KEY,
    pid              TEXT NOT NULL,
    library_path_id  TEXT NOT NULL REFERENCES library_paths(id) ON DELETE RESTRICT,
    relative_path    TEXT NOT NULL,
    match_key        TEXT NOT NULL,
    basename         TEXT NOT NULL,
    basename_key     TEXT NOT NULL,
    size_bytes       INTEGER NOT NULL,
    mtime            TEXT NOT NULL,
    container        TEXT,
    codec            TEXT,
    duration_ms      INTEGER,
    sample_rate      INTEGER,
    bit_depth        INTEGER,
    channels         INTEGER,
    bitrate_bps      INTEGER,
    probe_data       TEXT,
    probe_error      TEXT,
    missing          INTEGER NOT NULL DEFAULT 0,
    missing_since    TEXT,
    first_seen_at    TEXT NOT NULL,
    updated_at       TEXT NOT NULL,
    last_scan_job_id TEXT NOT NULL,
    UNIQUE (library_path_id, relative_path)
);
CREATE INDEX idx_media_files_pid ON media_files (pid);
-- Not unique: on a case-sensitive file system A.flac and a.flac are two files.
CREATE INDEX idx_media_files_match ON media_files (library_path_id, match_key);
CREATE INDEX idx_media_files_basename ON media_files (basename_key, size_bytes);
CREATE INDEX idx_media_files_missing ON media_files (library_path_id, missing);

-- Files and directories alike; a directory's mtime tells a quick scan where
-- to descend. last_seen_job has no reference, as in media_files.
CREATE TABLE scan_files_state (
    library_path_id TEXT NOT NULL REFERENCES library_paths(id) ON DELETE CASCADE,
    relative_path   TEXT NOT NULL,
    match_key       TEXT NOT NULL,
    kind            TEXT NOT NULL CHECK (kind IN ('file', 'dir')),
    size_bytes      INTEGER,
    mtime           TEXT NOT NULL,
    last_seen_job   TEXT NOT NULL,
    updated_at      TEXT NOT NULL,
    PRIMARY KEY (library_path_id, relative_path)
);
CREATE INDEX idx_scan_state_dirs ON scan_files_state (library_path_id, kind);
