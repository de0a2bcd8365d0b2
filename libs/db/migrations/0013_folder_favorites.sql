-- Folders can be favorites: the CHECK on kind widens, which SQLite can only
-- do by rebuilding the table. Every row is kept.
CREATE TABLE favorites_new (
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind       TEXT NOT NULL CHECK (kind IN ('artist', 'album', 'track', 'folder')),
    entity_id  TEXT NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (user_id, kind, entity_id)
);
INSERT INTO favorites_new (user_id, kind, entity_id, created_at)
    SELECT user_id, kind, entity_id, created_at FROM favorites;
DROP TABLE favorites;
ALTER TABLE favorites_new RENAME TO favorites;
CREATE INDEX idx_favorites_user_created ON favorites (user_id, created_at);
