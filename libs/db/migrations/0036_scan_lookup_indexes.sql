-- Every batch resolves the open errors of its paths and every new error
-- resolves older ones of its path and kind; scan_errors keeps the history of
-- every scan, so without this each of those walked the whole table.
CREATE INDEX idx_scan_errors_open ON scan_errors (path, kind) WHERE resolved_at IS NULL;
-- The rows that point at a stream, track or file a scan replaces or prunes:
-- without an index each deleted row walked these tables once.
CREATE INDEX idx_queue_items_stream ON queue_items (stream_id);
CREATE INDEX idx_queue_items_track ON queue_items (track_id);
CREATE INDEX idx_playlist_items_track ON playlist_items (track_id);
CREATE INDEX idx_lyrics_media ON lyrics (media_file_id);
-- A track's preferred stream (preferred first, then by id) in one seek: the
-- folder tree and the lyrics read it for every track of the library.
CREATE INDEX idx_streams_track_preferred ON track_streams (track_id, preferred DESC, id);
-- The files a scan must look at again however quick it is: CUE sheets and
-- SACD images of a path, and files whose covers are due.
CREATE INDEX idx_media_files_cue ON media_files (library_path_id) WHERE container = 'cue';
CREATE INDEX idx_media_files_sacd ON media_files (library_path_id) WHERE container = 'sacd';
CREATE INDEX idx_media_files_image_due ON media_files (id) WHERE image_scan_at IS NULL OR image_scan_at < updated_at;
