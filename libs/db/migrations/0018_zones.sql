-- Zones become rows. Queues, player state and DSP were already keyed by the
-- zone id 'local' and now point to a real row; nothing is moved.

CREATE TABLE zones (
    id         TEXT PRIMARY KEY,
    name       TEXT NOT NULL CHECK (length(trim(name)) > 0),
    kind       TEXT NOT NULL DEFAULT 'network' CHECK (kind IN ('local', 'network')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
INSERT INTO zones (id, name, kind, created_at, updated_at)
    VALUES ('local', 'Local', 'local', '1970-01-01T00:00:00Z', '1970-01-01T00:00:00Z');

-- id is the daemon's stable endpoint id. state has no CHECK: its vocabulary
-- lives in the endpoint protocol; NULL means no heartbeat seen yet.
CREATE TABLE endpoints (
    id            TEXT PRIMARY KEY,
    name          TEXT NOT NULL CHECK (length(trim(name)) > 0),
    transport     TEXT NOT NULL DEFAULT 'loopback' CHECK (transport IN ('loopback', 'network')),
    proto_version INTEGER NOT NULL,
    capabilities  TEXT NOT NULL DEFAULT '[]',
    outputs       TEXT NOT NULL DEFAULT '[]',
    state         TEXT,
    last_seen_at  TEXT,
    created_at    TEXT NOT NULL,
    updated_at    TEXT NOT NULL
);

-- One output cannot play two queues: an endpoint is in at most one zone.
CREATE TABLE zone_endpoints (
    zone_id     TEXT NOT NULL REFERENCES zones(id) ON DELETE CASCADE,
    endpoint_id TEXT NOT NULL REFERENCES endpoints(id) ON DELETE CASCADE,
    added_at    TEXT NOT NULL,
    PRIMARY KEY (zone_id, endpoint_id)
);
CREATE UNIQUE INDEX uq_zone_endpoints_endpoint ON zone_endpoints (endpoint_id);
CREATE INDEX idx_zone_endpoints_zone ON zone_endpoints (zone_id);
