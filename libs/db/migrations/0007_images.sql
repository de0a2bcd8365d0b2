-- Pictures, addressed by content: the stored file's path derives from sha256,
-- so one cover in three folders is stored once.

CREATE TABLE images (
    id             TEXT PRIMARY KEY,
    sha256         TEXT NOT NULL UNIQUE,
    format         TEXT NOT NULL CHECK (format IN ('jpeg', 'png', 'gif', 'webp', 'bmp', 'other')),
    -- NULL when the picture does not decode; its bytes are still served.
    width          INTEGER,
    height         INTEGER,
    bytes          INTEGER NOT NULL,
    dominant_color TEXT,
    created_at     TEXT NOT NULL,
    updated_at     TEXT NOT NULL
);

-- One link table per owner kind, so that each has a real reference. The
-- source belongs to the pair: one picture may come from a tag for one album
-- and from a sidecar file for another.
CREATE TABLE album_images (
    id         TEXT PRIMARY KEY,
    album_id   TEXT NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
    image_id   TEXT NOT NULL REFERENCES images(id) ON DELETE RESTRICT,
    role       TEXT NOT NULL CHECK (role IN ('cover', 'back', 'booklet', 'medium', 'track', 'main', 'background', 'logo')),
    source     TEXT NOT NULL CHECK (source IN ('tag', 'sidecar', 'upload')),
    priority   INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    UNIQUE (album_id, image_id)
);
CREATE INDEX idx_album_images_album ON album_images (album_id, priority);

CREATE TABLE artist_images (
    id         TEXT PRIMARY KEY,
    artist_id  TEXT NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    image_id   TEXT NOT NULL REFERENCES images(id) ON DELETE RESTRICT,
    role       TEXT NOT NULL CHECK (role IN ('cover', 'back', 'booklet', 'medium', 'track', 'main', 'background', 'logo')),
    source     TEXT NOT NULL CHECK (source IN ('tag', 'sidecar', 'upload')),
    priority   INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    UNIQUE (artist_id, image_id)
);

CREATE TABLE track_images (
    id         TEXT PRIMARY KEY,
    track_id   TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    image_id   TEXT NOT NULL REFERENCES images(id) ON DELETE RESTRICT,
    role       TEXT NOT NULL CHECK (role IN ('cover', 'back', 'booklet', 'medium', 'track', 'main', 'background', 'logo')),
    source     TEXT NOT NULL CHECK (source IN ('tag', 'sidecar', 'upload')),
    priority   INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    UNIQUE (track_id, image_id)
);

-- The size variants and the queue of building them; the fixed sizes keep the
-- cache finite. No row: not attempted yet.
CREATE TABLE image_variants (
    image_id   TEXT NOT NULL REFERENCES images(id) ON DELETE CASCADE,
    size       INTEGER NOT NULL CHECK (size IN (64, 256, 512)),
    status     TEXT NOT NULL CHECK (status IN ('pending', 'ready', 'failed')),
    width      INTEGER,
    height     INTEGER,
    bytes      INTEGER,
    failure    TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (image_id, size)
);

-- Compared with updated_at, so a scan does not re-read every file's pictures.
ALTER TABLE media_files ADD COLUMN image_scan_at TEXT;
