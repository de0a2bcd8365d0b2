-- Transcode profiles no longer choose a channel count: rebuilt without the
-- column and its CHECK terms; the counts are discarded.
CREATE TABLE zone_quality_new (
    zone_id      TEXT PRIMARY KEY,
    mode         TEXT NOT NULL DEFAULT 'original' CHECK (mode IN ('original', 'transcode')),
    codec        TEXT,
    bitrate_kbps INTEGER,
    sample_rate  INTEGER,
    updated_at   TEXT NOT NULL,
    CHECK (mode = 'original' OR codec IS NOT NULL),
    CHECK (mode = 'transcode' OR (codec IS NULL AND bitrate_kbps IS NULL AND sample_rate IS NULL)),
    CHECK (bitrate_kbps IS NULL OR bitrate_kbps BETWEEN 8 AND 512),
    CHECK (sample_rate IS NULL OR sample_rate BETWEEN 8000 AND 768000)
);
INSERT INTO zone_quality_new (zone_id, mode, codec, bitrate_kbps, sample_rate, updated_at)
    SELECT zone_id, mode, codec, bitrate_kbps, sample_rate, updated_at FROM zone_quality;
DROP TABLE zone_quality;
ALTER TABLE zone_quality_new RENAME TO zone_quality;
