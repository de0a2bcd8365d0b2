-- DSP chains: named presets of a user, and the chain applied to each zone.

-- chain is a JSON array of nodes, written only re-serialised after parsing.
CREATE TABLE dsp_presets (
    id         TEXT PRIMARY KEY,
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name       TEXT NOT NULL,
    chain      TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_dsp_presets_user ON dsp_presets (user_id, updated_at DESC);

-- A copy of the applied chain, not a reference: deleting the preset keeps
-- the sound. volume is the master fader as amplitude (1 = 0 dB).
CREATE TABLE zone_dsp (
    zone_id    TEXT PRIMARY KEY,
    enabled    INTEGER NOT NULL DEFAULT 0,
    preset_id  TEXT REFERENCES dsp_presets(id) ON DELETE SET NULL,
    chain      TEXT NOT NULL DEFAULT '[]',
    volume     REAL NOT NULL DEFAULT 1.0 CHECK (volume BETWEEN 0.0 AND 1.0),
    updated_at TEXT NOT NULL
);
