-- The album chosen by the folder phase to show for a folder; no reference,
-- the phase rewrites it.
ALTER TABLE folders ADD COLUMN representative_album_id TEXT;
-- The streams of a file, preferred first, for folders and favorites.
CREATE INDEX idx_streams_media ON track_streams (media_file_id, preferred DESC, id);
