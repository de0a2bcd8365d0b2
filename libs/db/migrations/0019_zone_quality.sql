-- How a zone's streams are delivered; no row plays files as they are. The
-- bounds are those the stream request accepts, so a stored profile is always
-- one the endpoint would take directly. codec has no CHECK: the transcoder's
-- list is the authority.
CREATE TABLE zone_quality (
    zone_id      TEXT PRIMARY KEY,
    mode         TEXT NOT NULL DEFAULT 'original' CHECK (mode IN ('original', 'transcode')),
    codec        TEXT,
    bitrate_kbps INTEGER,
    sample_rate  INTEGER,
    channels     INTEGER,
    updated_at   TEXT NOT NULL,
    CHECK (mode = 'original' OR codec IS NOT NULL),
    CHECK (mode = 'transcode' OR (codec IS NULL AND bitrate_kbps IS NULL AND sample_rate IS NULL AND channels IS NULL)),
    CHECK (bitrate_kbps IS NULL OR bitrate_kbps BETWEEN 8 AND 512),
    CHECK (sample_rate IS NULL OR sample_rate BETWEEN 8000 AND 768000),
    CHECK (channels IS NULL OR channels BETWEEN 1 AND 8)
);
