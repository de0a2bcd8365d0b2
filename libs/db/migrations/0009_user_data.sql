-- The user's layer over the read-only library. Rows hang on stable entity
-- ids, so retagging does not detach them; user_id is kept although there is
-- one owner, so that handlers are already scoped by user.

-- Polymorphic (kind, entity_id) without a reference: SQLite cannot refer into
-- one of several tables; the pruning of orphans keeps it clean.
CREATE TABLE favorites (
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind       TEXT NOT NULL CHECK (kind IN ('artist', 'album', 'track')),
    entity_id  TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (user_id, kind, entity_id)
);
CREATE INDEX idx_favorites_user_created ON favorites (user_id, created_at);

-- No row: not rated; 0 is not a rating.
CREATE TABLE ratings (
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind       TEXT NOT NULL CHECK (kind IN ('artist', 'album', 'track')),
    entity_id  TEXT NOT NULL,
    value      INTEGER NOT NULL CHECK (value BETWEEN 1 AND 5),
    updated_at TEXT NOT NULL,
    PRIMARY KEY (user_id, kind, entity_id)
);

-- One row per counted listen, written when playback leaves the track.
CREATE TABLE play_history (
    id         TEXT PRIMARY KEY,
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    track_id   TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    played_at  TEXT NOT NULL,
    watched_ms INTEGER NOT NULL,
    completed  INTEGER NOT NULL DEFAULT 0,
    context    TEXT NOT NULL,
    context_id TEXT
);
CREATE INDEX idx_history_user_played ON play_history (user_id, played_at DESC);
CREATE INDEX idx_history_track ON play_history (track_id);

CREATE TABLE playlists (
    id          TEXT PRIMARY KEY,
    user_id     TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name        TEXT NOT NULL,
    description TEXT,
    kind        TEXT NOT NULL DEFAULT 'manual' CHECK (kind IN ('manual', 'imported')),
    created_at  TEXT NOT NULL,
    updated_at  TEXT NOT NULL
);
CREATE INDEX idx_playlists_user ON playlists (user_id, updated_at DESC);

-- Fractional order as in the queue; a track may appear more than once.
CREATE TABLE playlist_items (
    id          TEXT PRIMARY KEY,
    playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    track_id    TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    ord         REAL NOT NULL,
    added_at    TEXT NOT NULL
);
CREATE INDEX idx_playlist_items ON playlist_items (playlist_id, ord);
