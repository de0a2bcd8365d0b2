-- Upsampling target for PCM material; NULL plays it at its own rate.
ALTER TABLE output_settings ADD COLUMN rate_hz INTEGER;
ALTER TABLE output_settings ADD COLUMN rate_filter TEXT;
