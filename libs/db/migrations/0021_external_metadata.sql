-- External metadata: the journal of requested lookups and the answers.

-- One row per identifier survives success and failure, so a not-found answer
-- is not asked again until the next explicit request. A failure is an
-- outcome, not a state. No entity_id: scans rewrite artist and album ids.
CREATE TABLE metadata_requests (
    kind       TEXT NOT NULL,
    mbid       TEXT NOT NULL,
    state      TEXT NOT NULL DEFAULT 'queued',
    outcome    TEXT,
    attempts   INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (kind, mbid)
);
-- Oldest queued first, so old requests are not starved by new ones.
CREATE INDEX idx_metadata_due ON metadata_requests (state, created_at, kind, mbid);

-- The provider's body verbatim, parsed when read, so it can be re-projected.
CREATE TABLE metadata_responses (
    kind       TEXT NOT NULL,
    mbid       TEXT NOT NULL,
    body       TEXT NOT NULL,
    fetched_at TEXT NOT NULL,
    PRIMARY KEY (kind, mbid)
);

-- Outgoing traffic is off until the owner turns it on and names a contact.
INSERT INTO settings (key, value, updated_at)
    VALUES ('metadata.egress', '0', '2026-09-29T00:00:00Z'),
           ('metadata.contact', '', '2026-09-29T00:00:00Z')
    ON CONFLICT(key) DO NOTHING;
