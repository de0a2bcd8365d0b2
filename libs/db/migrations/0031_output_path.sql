-- Shared (through the system mixer) or exclusive output.
ALTER TABLE output_settings ADD COLUMN open_mode TEXT;
