-- Lyrics belong to the track, not to a stream: one text per language ('' when
-- unknown, as for most sidecar files). The text is kept verbatim (plain or
-- raw LRC), never re-serialised.
CREATE TABLE lyrics (
    track_id      TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    language      TEXT NOT NULL DEFAULT '',
    source        TEXT NOT NULL CHECK (source IN ('embedded', 'sidecar')),
    synced        INTEGER NOT NULL DEFAULT 0 CHECK (synced IN (0, 1)),
    text          TEXT NOT NULL,
    media_file_id TEXT REFERENCES media_files(id) ON DELETE SET NULL,
    updated_at    TEXT NOT NULL,
    PRIMARY KEY (track_id, language)
);
