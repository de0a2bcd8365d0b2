-- idx_streams_track_preferred (track_id, preferred DESC, id) answers every
-- lookup that (track_id, preferred) answered, and each stream written paid
-- for both: on random ids, a page of each for every new stream.
DROP INDEX IF EXISTS idx_streams_track;
-- New files are all due for their covers. Keyed by their random ids, each
-- landed on a page of its own; keyed by path, they follow in row order and
-- are appended, and the closing marks take them off in that order too.
DROP INDEX IF EXISTS idx_media_files_image_due;
CREATE INDEX idx_media_files_image_due ON media_files (library_path_id) WHERE image_scan_at IS NULL OR image_scan_at < updated_at;
