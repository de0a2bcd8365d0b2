-- DSD material gets its own target rate, chosen apart from the PCM rate. A
-- DSD rate stored as the PCM target moves over with its filter.
ALTER TABLE output_settings ADD COLUMN dsd_rate_hz INTEGER;
ALTER TABLE output_settings ADD COLUMN dsd_rate_filter TEXT;
UPDATE output_settings
   SET dsd_rate_hz = rate_hz, dsd_rate_filter = rate_filter, rate_hz = NULL, rate_filter = NULL
 WHERE rate_hz IN (5644800, 11289600, 22579200, 6144000, 12288000, 24576000);
