-- The lists rank an album's links by (manual rank, role, source, priority,
-- image id) before they read any image: with those in the index the ranking
-- reads no link row, only the winner's. It still answers every lookup by
-- album the narrower one did.
DROP INDEX IF EXISTS idx_album_images_album;
CREATE INDEX idx_album_images_album ON album_images (album_id, manual_rank, role, source, priority, image_id);
