-- Radio stations can be favorites. A station has no row of its own here, so
-- the favorite keeps what its card shows: label and snapshot (code, bitrate,
-- icon), '' for every other kind. The stream address is not kept: it is
-- resolved at every start of play. Rebuilt to widen the CHECK; rows kept.
CREATE TABLE favorites_new (
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind       TEXT NOT NULL CHECK (kind IN ('artist', 'album', 'track', 'folder', 'radio')),
    entity_id  TEXT NOT NULL,
    created_at TEXT NOT NULL,
    label      TEXT NOT NULL DEFAULT '',
    snapshot   TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (user_id, kind, entity_id)
);
INSERT INTO favorites_new (user_id, kind, entity_id, created_at, label, snapshot)
    SELECT user_id, kind, entity_id, created_at, '', '' FROM favorites;
DROP TABLE favorites;
ALTER TABLE favorites_new RENAME TO favorites;
CREATE INDEX idx_favorites_user_created ON favorites (user_id, created_at);
