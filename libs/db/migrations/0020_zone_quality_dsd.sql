-- DSD delivery is its own axis, not a transcode codec: a zone that had chosen
-- DoP as its codec now plays the original with DoP for DSD material.
ALTER TABLE zone_quality ADD COLUMN dsd_mode TEXT;
UPDATE zone_quality
   SET mode = 'original', dsd_mode = 'dop', codec = NULL, bitrate_kbps = NULL, sample_rate = NULL, channels = NULL
 WHERE codec = 'dop';
