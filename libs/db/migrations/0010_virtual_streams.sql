-- One file may serve several tracks (virtual tracks cut from one image by a
-- CUE sheet): the uniqueness moves from media_file_id to the pair. SQLite
-- cannot change a constraint in place, hence the rebuild. The migration
-- connection runs with foreign keys off, so dropping the old table does not
-- null the stream_id of queue items; ids are copied unchanged.
CREATE TABLE track_streams_new (
    id              TEXT PRIMARY KEY,
    track_id        TEXT NOT NULL REFERENCES tracks(id) ON DELETE RESTRICT,
    media_file_id   TEXT NOT NULL REFERENCES media_files(id) ON DELETE RESTRICT,
    preferred       INTEGER NOT NULL DEFAULT 1,
    created_at      TEXT NOT NULL,
    updated_at      TEXT NOT NULL,
    start_offset_ms INTEGER,
    end_offset_ms   INTEGER,
    UNIQUE (track_id, media_file_id)
);
INSERT INTO track_streams_new (id, track_id, media_file_id, preferred, created_at, updated_at,
                               start_offset_ms, end_offset_ms)
    SELECT id, track_id, media_file_id, preferred, created_at, updated_at, start_offset_ms, end_offset_ms
      FROM track_streams;
DROP TABLE track_streams;
ALTER TABLE track_streams_new RENAME TO track_streams;
CREATE INDEX idx_streams_track ON track_streams (track_id, preferred);
