-- Bounds of an SACD virtual track in frames of 1/75 s: the disc's own timing.
-- A conversion to milliseconds would quantise exactly where the disc's
-- catalogue is ambiguous.
ALTER TABLE track_streams ADD COLUMN start_frame INTEGER;
ALTER TABLE track_streams ADD COLUMN frames INTEGER;
