-- The catalogue: artists, albums, tracks, their streams and credits.
-- References along artist -> album -> track -> stream -> file are RESTRICT:
-- one action must not erase user history by cascade; orphans are pruned by
-- explicit deletes after a scan confirmed changes.

-- group_key decides whether two tags name the same artist; name is the tag's
-- spelling (NULL for the placeholder rows) and is not unique.
CREATE TABLE artists (
    id         TEXT PRIMARY KEY,
    name       TEXT,
    group_key  TEXT NOT NULL UNIQUE,
    pid        TEXT UNIQUE,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

-- One row per release group: date, label and catalogue number are attributes,
-- so a remaster is not a second album. artist_id stays NULL until the scan's
-- clean-up can pick the most frequent track artist.
CREATE TABLE albums (
    id                 TEXT PRIMARY KEY,
    group_key          TEXT NOT NULL UNIQUE,
    artist_id          TEXT REFERENCES artists(id) ON DELETE RESTRICT,
    title              TEXT,
    release_date       TEXT,
    original_date      TEXT,
    genre              TEXT,
    label              TEXT,
    catalog_number     TEXT,
    compilation        INTEGER NOT NULL DEFAULT 0,
    disc_total         INTEGER,
    mbid_release_group TEXT,
    created_at         TEXT NOT NULL,
    updated_at         TEXT NOT NULL
);
CREATE INDEX idx_albums_artist ON albums (artist_id, group_key);

-- The logical track; several files may realise it. link_key is stored since
-- uniqueness with an optional number cannot be a partial unique index.
CREATE TABLE tracks (
    id              TEXT PRIMARY KEY,
    pid             TEXT UNIQUE,
    album_id        TEXT NOT NULL REFERENCES albums(id) ON DELETE RESTRICT,
    artist_id       TEXT NOT NULL REFERENCES artists(id) ON DELETE RESTRICT,
    title           TEXT,
    track_number    INTEGER,
    disc_number     INTEGER,
    track_total     INTEGER,
    disc_total      INTEGER,
    duration_ms     INTEGER,
    work            TEXT,
    movement        TEXT,
    movement_number INTEGER,
    link_key        TEXT NOT NULL,
    created_at      TEXT NOT NULL,
    updated_at      TEXT NOT NULL,
    UNIQUE (album_id, link_key)
);
CREATE INDEX idx_tracks_album ON tracks (album_id, disc_number, track_number);
CREATE INDEX idx_tracks_artist ON tracks (artist_id);

CREATE TABLE track_streams (
    id            TEXT PRIMARY KEY,
    track_id      TEXT NOT NULL REFERENCES tracks(id) ON DELETE RESTRICT,
    media_file_id TEXT NOT NULL UNIQUE REFERENCES media_files(id) ON DELETE RESTRICT,
    preferred     INTEGER NOT NULL DEFAULT 1,
    created_at    TEXT NOT NULL,
    updated_at    TEXT NOT NULL
);
CREATE INDEX idx_streams_track ON track_streams (track_id, preferred);

-- 'unknown' keeps a participant whose role was not recognised.
CREATE TABLE track_credits (
    track_id  TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE RESTRICT,
    role      TEXT NOT NULL CHECK (role IN ('artist', 'album_artist', 'composer', 'conductor', 'arranger',
                                            'lyricist', 'producer', 'performer', 'feat', 'unknown')),
    ord       INTEGER NOT NULL DEFAULT 0,
    source    TEXT NOT NULL DEFAULT 'tag' CHECK (source IN ('tag', 'external', 'user')),
    PRIMARY KEY (track_id, role, ord)
);
CREATE INDEX idx_credits_artist ON track_credits (artist_id, role);

-- The version of the grouping-key algorithm: one row instead of a column in
-- every table, since keys are recomputed from tags.
INSERT INTO settings (key, value, updated_at) VALUES ('metadata_key_version', '1', '2026-09-22T00:00:00Z');
