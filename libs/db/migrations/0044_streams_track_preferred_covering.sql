-- The queue view picks the stream of every entry by (track_id, preferred,
-- id) and follows it to its file: with media_file_id in the index that walk
-- reads no table row. It still answers every lookup the narrower one did.
DROP INDEX IF EXISTS idx_streams_track_preferred;
CREATE INDEX idx_streams_track_preferred ON track_streams (track_id, preferred DESC, id, media_file_id);
