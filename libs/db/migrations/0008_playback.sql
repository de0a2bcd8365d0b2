-- Queues and player state, keyed by zone id (the implicit zone 'local').

-- Bounds of a CUE virtual track in its file; both NULL: the whole file.
ALTER TABLE track_streams ADD COLUMN start_offset_ms INTEGER;
ALTER TABLE track_streams ADD COLUMN end_offset_ms INTEGER;

-- Positions are ORDER BY ord, not a column: inserting takes a key between
-- two others and renumbers nothing. A deleted stream keeps the item.
CREATE TABLE queue_items (
    id        TEXT PRIMARY KEY,
    zone_id   TEXT NOT NULL DEFAULT 'local',
    track_id  TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    stream_id TEXT REFERENCES track_streams(id) ON DELETE SET NULL,
    ord       REAL NOT NULL,
    source    TEXT NOT NULL DEFAULT 'manual',
    added_at  TEXT NOT NULL
);
CREATE INDEX idx_queue_zone_ord ON queue_items (zone_id, ord);

-- The desired state per zone, kept across restarts; mode is the repeat mode.
CREATE TABLE player_state (
    zone_id         TEXT PRIMARY KEY,
    current_item_id TEXT REFERENCES queue_items(id) ON DELETE SET NULL,
    position_ms     INTEGER NOT NULL DEFAULT 0,
    status          TEXT NOT NULL DEFAULT 'stopped' CHECK (status IN ('stopped', 'playing', 'paused')),
    mode            TEXT NOT NULL DEFAULT 'off' CHECK (mode IN ('off', 'all', 'one')),
    shuffle         INTEGER NOT NULL DEFAULT 0,
    updated_at      TEXT NOT NULL
);
