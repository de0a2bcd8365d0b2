-- What a file holds (scanner::pipeline::content_key), so that a file is
-- known again under another name or in another folder, and the scan job
-- that first saw it (its rowid: a row carries it, so it is kept small), to
-- tell a file that just appeared from a twin that was there before.
ALTER TABLE media_files ADD COLUMN content_key TEXT;
ALTER TABLE media_files ADD COLUMN first_scan_job INTEGER;
CREATE INDEX idx_media_files_content ON media_files (content_key) WHERE content_key IS NOT NULL;

-- A retag or a move gives a file's recording a new track row; the old row
-- goes when the cleaning finds it empty. What a track lost is noted here so
-- that its user data follows the recording: the file a stream of it played
-- (the track now playing that file took it over) and the tracks a file's
-- recording id was refused for because this one held it. The cleaning reads
-- and empties the table.
CREATE TABLE track_losses (
    track_id      TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    media_file_id TEXT,
    file_pid      TEXT,
    content_key   TEXT,
    start_offset_ms INTEGER,
    start_frame   INTEGER,
    claimant_id   TEXT REFERENCES tracks(id) ON DELETE CASCADE,
    CHECK ((media_file_id IS NULL) <> (claimant_id IS NULL))
);
CREATE INDEX idx_track_losses_track ON track_losses (track_id);
CREATE INDEX idx_track_losses_claimant ON track_losses (claimant_id) WHERE claimant_id IS NOT NULL;

CREATE TRIGGER track_losses_streams_ad AFTER DELETE ON track_streams BEGIN
    INSERT INTO track_losses (track_id, media_file_id, file_pid, content_key, start_offset_ms, start_frame)
        SELECT OLD.track_id, OLD.media_file_id, m.pid, m.content_key, OLD.start_offset_ms, OLD.start_frame
        FROM (SELECT NULL) LEFT JOIN media_files m ON m.id = OLD.media_file_id;
END;
CREATE TRIGGER track_losses_streams_au AFTER UPDATE OF track_id ON track_streams
    WHEN OLD.track_id IS NOT NEW.track_id BEGIN
    INSERT INTO track_losses (track_id, media_file_id, file_pid, content_key, start_offset_ms, start_frame)
        SELECT OLD.track_id, OLD.media_file_id, m.pid, m.content_key, OLD.start_offset_ms, OLD.start_frame
        FROM (SELECT NULL) LEFT JOIN media_files m ON m.id = OLD.media_file_id;
END;

-- User data of artists, albums and tracks that left the library with no row
-- to take it over (their library path was removed, say), kept apart from
-- the live tables until a scan finds the same recording again, or until it
-- is a year old.
CREATE TABLE kept_entities (
    id        TEXT PRIMARY KEY,
    kind      TEXT NOT NULL CHECK (kind IN ('artist', 'album', 'track')),
    former_id TEXT NOT NULL,
    album_id  TEXT,
    artist_id TEXT,
    kept_at   TEXT NOT NULL
);
CREATE INDEX idx_kept_entities_former ON kept_entities (former_id, kind);
CREATE INDEX idx_kept_entities_kept_at ON kept_entities (kept_at);

-- How a kept track is known again: its recording id, or the identity or
-- the content of a file that played it.
CREATE TABLE kept_evidence (
    kept_id TEXT NOT NULL REFERENCES kept_entities(id) ON DELETE CASCADE,
    kind    TEXT NOT NULL CHECK (kind IN ('recording', 'file', 'content')),
    value   TEXT NOT NULL,
    PRIMARY KEY (kind, value, kept_id)
);
CREATE INDEX idx_kept_evidence_kept ON kept_evidence (kept_id);

CREATE TABLE kept_favorites (
    kept_id    TEXT NOT NULL REFERENCES kept_entities(id) ON DELETE CASCADE,
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    PRIMARY KEY (kept_id, user_id)
);

CREATE TABLE kept_ratings (
    kept_id    TEXT NOT NULL REFERENCES kept_entities(id) ON DELETE CASCADE,
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    value      INTEGER NOT NULL CHECK (value BETWEEN 1 AND 5),
    updated_at TEXT NOT NULL,
    PRIMARY KEY (kept_id, user_id)
);

CREATE TABLE kept_plays (
    id         TEXT PRIMARY KEY,
    kept_id    TEXT NOT NULL REFERENCES kept_entities(id) ON DELETE CASCADE,
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    played_at  TEXT NOT NULL,
    watched_ms INTEGER NOT NULL,
    completed  INTEGER NOT NULL DEFAULT 0,
    context    TEXT NOT NULL,
    context_id TEXT
);
CREATE INDEX idx_kept_plays_kept ON kept_plays (kept_id);

CREATE TABLE kept_playlist_items (
    id          TEXT PRIMARY KEY,
    kept_id     TEXT NOT NULL REFERENCES kept_entities(id) ON DELETE CASCADE,
    playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    ord         REAL NOT NULL,
    added_at    TEXT NOT NULL
);
CREATE INDEX idx_kept_playlist_items_kept ON kept_playlist_items (kept_id);
