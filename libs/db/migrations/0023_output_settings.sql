-- Settings of one output: an endpoint and one device of its greeting; device
-- '' holds the endpoint's defaults. DSD strategies have no CHECK: their
-- vocabulary lives in the endpoint protocol.
CREATE TABLE output_settings (
    endpoint_id TEXT NOT NULL REFERENCES endpoints(id) ON DELETE CASCADE,
    device      TEXT NOT NULL,
    dsd_mode    TEXT,
    volume_mode TEXT CONSTRAINT output_settings_volume_mode
                     CHECK (volume_mode IS NULL OR volume_mode IN ('hardware', 'software', 'none')),
    label       TEXT,
    is_active   INTEGER NOT NULL DEFAULT 0,
    updated_at  TEXT NOT NULL,
    PRIMARY KEY (endpoint_id, device)
);
-- At most one active output per endpoint.
CREATE UNIQUE INDEX uq_output_settings_active ON output_settings (endpoint_id) WHERE is_active = 1;
