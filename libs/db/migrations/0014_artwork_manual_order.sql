-- The user's pinned position of a picture; NULL keeps the automatic order.
-- A rescan does not touch it.
ALTER TABLE album_images ADD COLUMN manual_rank INTEGER;
ALTER TABLE artist_images ADD COLUMN manual_rank INTEGER;
ALTER TABLE track_images ADD COLUMN manual_rank INTEGER;
