-- The folder tree as a navigation projection of media_files.relative_path;
-- membership of tracks is derived from paths when read. A deleted folder
-- takes its subtree with it; sort_key gives CD1 < CD2 < CD10.
CREATE TABLE folders (
    id              TEXT NOT NULL PRIMARY KEY,
    library_path_id TEXT NOT NULL REFERENCES library_paths(id) ON DELETE RESTRICT,
    relative_path   TEXT NOT NULL,
    name            TEXT NOT NULL,
    parent_id       TEXT REFERENCES folders(id) ON DELETE CASCADE,
    depth           INTEGER NOT NULL,
    sort_key        TEXT NOT NULL,
    track_count     INTEGER NOT NULL DEFAULT 0,
    duration_ms     INTEGER NOT NULL DEFAULT 0,
    first_seen_at   TEXT NOT NULL,
    updated_at      TEXT NOT NULL,
    UNIQUE (library_path_id, relative_path)
);
CREATE INDEX idx_folders_parent ON folders (parent_id, sort_key);
CREATE INDEX idx_folders_depth ON folders (library_path_id, depth);
