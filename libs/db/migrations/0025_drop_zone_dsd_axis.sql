-- The DSD choice now lives only in output_settings.
ALTER TABLE zone_quality DROP COLUMN dsd_mode;
