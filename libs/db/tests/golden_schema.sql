-- The final schema, written table by table in its finished form. The
-- migrated database must match it structurally (columns, types, NOT NULL,
-- defaults, keys, references with their actions, CHECKs, collations, indexes
-- with partial predicates, triggers, the full-text table).

CREATE TABLE users (
    id TEXT PRIMARY KEY,
    username TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_hash TEXT NOT NULL,
    tokens_epoch INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL);
CREATE UNIQUE INDEX users_single_owner ON users ((1));

CREATE TABLE api_tokens (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('session', 'api_key')),
    audience TEXT NOT NULL CHECK (audience IN ('native', 'subsonic')),
    label TEXT,
    secret_hash TEXT UNIQUE,
    issued_at TEXT NOT NULL,
    expires_at TEXT,
    revoked_at TEXT,
    last_used_at TEXT,
    client_agent TEXT,
    client_address TEXT);

CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at TEXT NOT NULL);

CREATE TABLE library_paths (
    id TEXT PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    enabled INTEGER NOT NULL DEFAULT 1,
    added_at TEXT NOT NULL,
    last_scan_at TEXT,
    last_scan_started_at TEXT,
    fs_case_sensitive INTEGER NOT NULL DEFAULT 1,
    root_accessible INTEGER,
    match_path TEXT);
CREATE UNIQUE INDEX idx_library_paths_match ON library_paths (match_path);

CREATE TABLE scan_jobs (
    id TEXT PRIMARY KEY,
    library_path_id TEXT REFERENCES library_paths(id) ON DELETE CASCADE,
    state TEXT NOT NULL CHECK (state IN ('queued', 'running', 'finished', 'failed', 'cancelled')),
    phase TEXT NOT NULL,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    files_seen INTEGER NOT NULL DEFAULT 0,
    files_changed INTEGER NOT NULL DEFAULT 0,
    errors INTEGER NOT NULL DEFAULT 0,
    mode TEXT NOT NULL DEFAULT 'full',
    changes_detected INTEGER NOT NULL DEFAULT 0,
    files_total INTEGER NOT NULL DEFAULT 0,
    target TEXT);

CREATE TABLE scan_errors (
    id TEXT PRIMARY KEY,
    scan_job_id TEXT NOT NULL REFERENCES scan_jobs(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    kind TEXT NOT NULL,
    message TEXT NOT NULL,
    created_at TEXT NOT NULL,
    resolved_at TEXT);
CREATE INDEX idx_scan_errors_open ON scan_errors (path, kind) WHERE resolved_at IS NULL;

CREATE TABLE media_files (
    id TEXT PRIMARY KEY,
    pid TEXT NOT NULL,
    library_path_id TEXT NOT NULL REFERENCES library_paths(id) ON DELETE RESTRICT,
    relative_path TEXT NOT NULL,
    match_key TEXT NOT NULL,
    basename TEXT NOT NULL,
    basename_key TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    mtime TEXT NOT NULL,
    container TEXT,
    codec TEXT,
    duration_ms INTEGER,
    sample_rate INTEGER,
    bit_depth INTEGER,
    channels INTEGER,
    bitrate_bps INTEGER,
    probe_data TEXT,
    probe_error TEXT,
    missing INTEGER NOT NULL DEFAULT 0,
    missing_since TEXT,
    first_seen_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_scan_job_id TEXT NOT NULL,
    image_scan_at TEXT,
    rg_track_gain_db REAL,
    rg_track_peak REAL,
    rg_album_gain_db REAL,
    rg_album_peak REAL,
    content_key TEXT,
    first_scan_job INTEGER,
    UNIQUE (library_path_id, relative_path));
CREATE INDEX idx_media_files_pid ON media_files (pid);
CREATE INDEX idx_media_files_match ON media_files (library_path_id, match_key);
CREATE INDEX idx_media_files_basename ON media_files (basename_key, size_bytes);
CREATE INDEX idx_media_files_content ON media_files (content_key) WHERE content_key IS NOT NULL;
CREATE INDEX idx_media_files_missing ON media_files (library_path_id, missing);
CREATE INDEX idx_media_files_cue ON media_files (library_path_id) WHERE container = 'cue';
CREATE INDEX idx_media_files_sacd ON media_files (library_path_id) WHERE container = 'sacd';
CREATE INDEX idx_media_files_image_due ON media_files (library_path_id) WHERE image_scan_at IS NULL OR image_scan_at < updated_at;

CREATE TABLE scan_files_state (
    library_path_id TEXT NOT NULL REFERENCES library_paths(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    match_key TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('file', 'dir')),
    size_bytes INTEGER,
    mtime TEXT NOT NULL,
    last_seen_job TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (library_path_id, relative_path));
CREATE INDEX idx_scan_state_dirs ON scan_files_state (library_path_id, kind);

CREATE TABLE artists (
    id TEXT PRIMARY KEY,
    name TEXT,
    group_key TEXT NOT NULL UNIQUE,
    pid TEXT UNIQUE,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL);

CREATE TABLE albums (
    id TEXT PRIMARY KEY,
    group_key TEXT NOT NULL UNIQUE,
    artist_id TEXT REFERENCES artists(id) ON DELETE RESTRICT,
    title TEXT,
    release_date TEXT,
    original_date TEXT,
    genre TEXT,
    label TEXT,
    catalog_number TEXT,
    compilation INTEGER NOT NULL DEFAULT 0,
    disc_total INTEGER,
    mbid_release_group TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL);
CREATE INDEX idx_albums_artist ON albums (artist_id, group_key);

CREATE TABLE tracks (
    id TEXT PRIMARY KEY,
    pid TEXT UNIQUE,
    album_id TEXT NOT NULL REFERENCES albums(id) ON DELETE RESTRICT,
    artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE RESTRICT,
    title TEXT,
    track_number INTEGER,
    disc_number INTEGER,
    track_total INTEGER,
    disc_total INTEGER,
    duration_ms INTEGER,
    work TEXT,
    movement TEXT,
    movement_number INTEGER,
    link_key TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    title_key TEXT NOT NULL DEFAULT '',
    UNIQUE (album_id, link_key));
CREATE INDEX idx_tracks_album ON tracks (album_id, disc_number, track_number);
CREATE INDEX idx_tracks_artist ON tracks (artist_id, album_id, id);
CREATE INDEX idx_tracks_title_key ON tracks (title_key, id);

CREATE TABLE track_credits (
    track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE RESTRICT,
    role TEXT NOT NULL CHECK (role IN ('artist', 'album_artist', 'composer', 'conductor', 'arranger', 'lyricist', 'producer', 'performer', 'feat', 'unknown')),
    ord INTEGER NOT NULL DEFAULT 0,
    source TEXT NOT NULL DEFAULT 'tag' CHECK (source IN ('tag', 'external', 'user')),
    PRIMARY KEY (track_id, role, ord));
CREATE INDEX idx_credits_artist ON track_credits (artist_id, role, track_id);

CREATE TABLE track_streams (
    id TEXT PRIMARY KEY,
    track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE RESTRICT,
    media_file_id TEXT NOT NULL REFERENCES media_files(id) ON DELETE RESTRICT,
    preferred INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    start_offset_ms INTEGER,
    end_offset_ms INTEGER,
    start_frame INTEGER,
    frames INTEGER,
    UNIQUE (track_id, media_file_id));
CREATE INDEX idx_streams_track_preferred ON track_streams (track_id, preferred DESC, id, media_file_id);
CREATE INDEX idx_streams_media ON track_streams (media_file_id, preferred DESC, id);

CREATE TABLE artist_tally (
    artist_id TEXT PRIMARY KEY REFERENCES artists(id) ON DELETE CASCADE,
    albums INTEGER NOT NULL,
    tracks INTEGER NOT NULL,
    appearances INTEGER NOT NULL,
    all_albums INTEGER NOT NULL,
    all_tracks INTEGER NOT NULL,
    all_appearances INTEGER NOT NULL) WITHOUT ROWID;

CREATE TABLE album_tally (
    album_id TEXT PRIMARY KEY REFERENCES albums(id) ON DELETE CASCADE,
    tracks INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL,
    timed INTEGER NOT NULL,
    all_tracks INTEGER NOT NULL,
    all_duration_ms INTEGER NOT NULL,
    all_timed INTEGER NOT NULL) WITHOUT ROWID;

CREATE TABLE artist_album_ties (
    artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    album_id TEXT NOT NULL,
    group_key TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (artist_id, album_id)) WITHOUT ROWID;
CREATE INDEX idx_artist_album_ties_order ON artist_album_ties (artist_id, group_key, album_id);

CREATE TABLE counts_build (after TEXT NOT NULL);

CREATE TABLE counts_tracks_due (
    track_id TEXT NOT NULL,
    sign INTEGER NOT NULL,
    counted INTEGER NOT NULL,
    album_id TEXT,
    duration_ms INTEGER,
    present INTEGER NOT NULL,
    PRIMARY KEY (track_id, sign)) WITHOUT ROWID;

CREATE TABLE counts_ties_due (
    track_id TEXT NOT NULL,
    sign INTEGER NOT NULL,
    artist_id TEXT NOT NULL,
    performed INTEGER NOT NULL,
    PRIMARY KEY (track_id, sign, artist_id)) WITHOUT ROWID;

CREATE TABLE counts_albums_due (
    album_id TEXT NOT NULL,
    sign INTEGER NOT NULL,
    counted INTEGER NOT NULL,
    artist_id TEXT,
    present INTEGER NOT NULL,
    PRIMARY KEY (album_id, sign)) WITHOUT ROWID;

CREATE TABLE counts_pairs_due (
    artist_id TEXT NOT NULL,
    album_id TEXT NOT NULL,
    PRIMARY KEY (artist_id, album_id)) WITHOUT ROWID;

CREATE VIEW artist_counts AS SELECT a.id AS artist_id,
    (SELECT count(*) FROM albums al WHERE al.artist_id = a.id AND EXISTS (SELECT 1 FROM tracks t WHERE t.album_id = al.id
       AND EXISTS (SELECT 1 FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE s.track_id = t.id AND m.missing = 0))) AS albums,
    (SELECT count(*) FROM (SELECT x.track_id, max(x.performed) AS performed FROM (SELECT id AS track_id, 1 AS performed FROM tracks WHERE artist_id = a.id
       UNION ALL SELECT track_id, role IN ('artist', 'feat') FROM track_credits WHERE artist_id = a.id AND role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist')) x
       GROUP BY x.track_id) y WHERE y.performed = 1
       AND EXISTS (SELECT 1 FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE s.track_id = y.track_id AND m.missing = 0)) AS tracks,
    (SELECT count(*) FROM (SELECT x.track_id, max(x.performed) AS performed FROM (SELECT id AS track_id, 1 AS performed FROM tracks WHERE artist_id = a.id
       UNION ALL SELECT track_id, role IN ('artist', 'feat') FROM track_credits WHERE artist_id = a.id AND role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist')) x
       GROUP BY x.track_id) y WHERE y.performed = 0
       AND EXISTS (SELECT 1 FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE s.track_id = y.track_id AND m.missing = 0)) AS appearances,
    (SELECT count(*) FROM albums al WHERE al.artist_id = a.id) AS all_albums,
    (SELECT count(*) FROM (SELECT x.track_id, max(x.performed) AS performed FROM (SELECT id AS track_id, 1 AS performed FROM tracks WHERE artist_id = a.id
       UNION ALL SELECT track_id, role IN ('artist', 'feat') FROM track_credits WHERE artist_id = a.id AND role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist')) x
       GROUP BY x.track_id) y WHERE y.performed = 1) AS all_tracks,
    (SELECT count(*) FROM (SELECT x.track_id, max(x.performed) AS performed FROM (SELECT id AS track_id, 1 AS performed FROM tracks WHERE artist_id = a.id
       UNION ALL SELECT track_id, role IN ('artist', 'feat') FROM track_credits WHERE artist_id = a.id AND role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist')) x
       GROUP BY x.track_id) y WHERE y.performed = 0) AS all_appearances
  FROM artists a;

CREATE VIEW album_counts AS SELECT al.id AS album_id,
    (SELECT count(*) FROM tracks t WHERE t.album_id = al.id
       AND EXISTS (SELECT 1 FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE s.track_id = t.id AND m.missing = 0)) AS tracks,
    (SELECT sum(t.duration_ms) FROM tracks t WHERE t.album_id = al.id
       AND EXISTS (SELECT 1 FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE s.track_id = t.id AND m.missing = 0)) AS duration_ms,
    (SELECT count(*) FROM tracks t WHERE t.album_id = al.id) AS all_tracks,
    (SELECT sum(t.duration_ms) FROM tracks t WHERE t.album_id = al.id) AS all_duration_ms
  FROM albums al;

CREATE VIEW artist_albums AS SELECT artist_id, id AS album_id FROM albums WHERE artist_id IS NOT NULL
  UNION ALL SELECT DISTINCT artist_id, album_id FROM tracks
  UNION ALL SELECT tc.artist_id, t.album_id FROM track_credits tc JOIN tracks t ON t.id = tc.track_id WHERE tc.role IN ('artist', 'feat');

CREATE TRIGGER counts_tracks_bi BEFORE INSERT ON tracks
  WHEN NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.id) BEGIN
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM tracks t
    WHERE t.id = new.id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_credits tc
    WHERE tc.track_id = new.id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = new.id)
    GROUP BY tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT new.id, -1, t.id IS NOT NULL AND new.id <= COALESCE((SELECT after FROM counts_build), new.id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = new.id AND pm.missing = 0)
    FROM (SELECT 1) LEFT JOIN tracks t ON t.id = new.id
    WHERE NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.id);
END;

CREATE TRIGGER counts_tracks_bd BEFORE DELETE ON tracks
  WHEN NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.id) BEGIN
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM tracks t
    WHERE t.id = old.id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_credits tc
    WHERE tc.track_id = old.id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = old.id)
    GROUP BY tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT old.id, -1, t.id IS NOT NULL AND old.id <= COALESCE((SELECT after FROM counts_build), old.id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = old.id AND pm.missing = 0)
    FROM (SELECT 1) LEFT JOIN tracks t ON t.id = old.id
    WHERE NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.id);
END;

CREATE TRIGGER counts_tracks_bu BEFORE UPDATE OF artist_id, album_id, duration_ms ON tracks
  WHEN (old.artist_id IS NOT new.artist_id OR old.album_id IS NOT new.album_id OR old.duration_ms IS NOT new.duration_ms)
    AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.id) BEGIN
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM tracks t
    WHERE t.id = old.id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_credits tc
    WHERE tc.track_id = old.id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = old.id)
    GROUP BY tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT old.id, -1, t.id IS NOT NULL AND old.id <= COALESCE((SELECT after FROM counts_build), old.id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = old.id AND pm.missing = 0)
    FROM (SELECT 1) LEFT JOIN tracks t ON t.id = old.id
    WHERE NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.id);
END;

CREATE TRIGGER counts_credits_bi BEFORE INSERT ON track_credits
  WHEN NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) BEGIN
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM tracks t
    WHERE t.id = new.track_id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_credits tc
    WHERE tc.track_id = new.track_id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = new.track_id)
    GROUP BY tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT new.track_id, -1, t.id IS NOT NULL AND new.track_id <= COALESCE((SELECT after FROM counts_build), new.track_id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = new.track_id AND pm.missing = 0)
    FROM (SELECT 1) LEFT JOIN tracks t ON t.id = new.track_id
    WHERE NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id);
END;

CREATE TRIGGER counts_credits_bd BEFORE DELETE ON track_credits
  WHEN NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) BEGIN
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM tracks t
    WHERE t.id = old.track_id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_credits tc
    WHERE tc.track_id = old.track_id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = old.track_id)
    GROUP BY tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT old.track_id, -1, t.id IS NOT NULL AND old.track_id <= COALESCE((SELECT after FROM counts_build), old.track_id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = old.track_id AND pm.missing = 0)
    FROM (SELECT 1) LEFT JOIN tracks t ON t.id = old.track_id
    WHERE NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id);
END;

CREATE TRIGGER counts_credits_bu BEFORE UPDATE OF track_id, artist_id, role ON track_credits
  WHEN NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) OR NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) BEGIN
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM tracks t
    WHERE t.id = old.track_id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_credits tc
    WHERE tc.track_id = old.track_id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = old.track_id)
    GROUP BY tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT old.track_id, -1, t.id IS NOT NULL AND old.track_id <= COALESCE((SELECT after FROM counts_build), old.track_id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = old.track_id AND pm.missing = 0)
    FROM (SELECT 1) LEFT JOIN tracks t ON t.id = old.track_id
    WHERE NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM tracks t
    WHERE t.id = new.track_id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_credits tc
    WHERE tc.track_id = new.track_id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = new.track_id)
    GROUP BY tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT new.track_id, -1, t.id IS NOT NULL AND new.track_id <= COALESCE((SELECT after FROM counts_build), new.track_id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = new.track_id AND pm.missing = 0)
    FROM (SELECT 1) LEFT JOIN tracks t ON t.id = new.track_id
    WHERE NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id);
END;

CREATE TRIGGER counts_streams_bi BEFORE INSERT ON track_streams
  WHEN NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) BEGIN
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM tracks t
    WHERE t.id = new.track_id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_credits tc
    WHERE tc.track_id = new.track_id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = new.track_id)
    GROUP BY tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT new.track_id, -1, t.id IS NOT NULL AND new.track_id <= COALESCE((SELECT after FROM counts_build), new.track_id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = new.track_id AND pm.missing = 0)
    FROM (SELECT 1) LEFT JOIN tracks t ON t.id = new.track_id
    WHERE NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id);
END;

CREATE TRIGGER counts_streams_bd BEFORE DELETE ON track_streams
  WHEN NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) BEGIN
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM tracks t
    WHERE t.id = old.track_id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_credits tc
    WHERE tc.track_id = old.track_id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = old.track_id)
    GROUP BY tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT old.track_id, -1, t.id IS NOT NULL AND old.track_id <= COALESCE((SELECT after FROM counts_build), old.track_id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = old.track_id AND pm.missing = 0)
    FROM (SELECT 1) LEFT JOIN tracks t ON t.id = old.track_id
    WHERE NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id);
END;

CREATE TRIGGER counts_streams_bu BEFORE UPDATE OF track_id, media_file_id ON track_streams
  WHEN NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) OR NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) BEGIN
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM tracks t
    WHERE t.id = old.track_id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_credits tc
    WHERE tc.track_id = old.track_id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = old.track_id)
    GROUP BY tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT old.track_id, -1, t.id IS NOT NULL AND old.track_id <= COALESCE((SELECT after FROM counts_build), old.track_id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = old.track_id AND pm.missing = 0)
    FROM (SELECT 1) LEFT JOIN tracks t ON t.id = old.track_id
    WHERE NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = old.track_id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM tracks t
    WHERE t.id = new.track_id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_credits tc
    WHERE tc.track_id = new.track_id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = new.track_id)
    GROUP BY tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT new.track_id, -1, t.id IS NOT NULL AND new.track_id <= COALESCE((SELECT after FROM counts_build), new.track_id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = new.track_id AND pm.missing = 0)
    FROM (SELECT 1) LEFT JOIN tracks t ON t.id = new.track_id
    WHERE NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = new.track_id);
END;

CREATE TRIGGER counts_files_bu BEFORE UPDATE OF missing ON media_files
  WHEN old.missing IS NOT new.missing BEGIN
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT t.id, -1, t.artist_id, 1 FROM track_streams s JOIN tracks t ON t.id = s.track_id
    WHERE s.media_file_id = old.id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = s.track_id) AND t.id <= COALESCE((SELECT after FROM counts_build), t.id);
  INSERT INTO counts_ties_due (track_id, sign, artist_id, performed)
    SELECT tc.track_id, -1, tc.artist_id, max(tc.role IN ('artist', 'feat')) FROM track_streams s
      JOIN track_credits tc ON tc.track_id = s.track_id
    WHERE s.media_file_id = old.id AND tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist') AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = s.track_id) AND tc.track_id <= COALESCE((SELECT after FROM counts_build), tc.track_id)
      AND tc.artist_id IS NOT (SELECT artist_id FROM tracks WHERE id = tc.track_id)
    GROUP BY tc.track_id, tc.artist_id;
  INSERT INTO counts_tracks_due (track_id, sign, counted, album_id, duration_ms, present)
    SELECT t.id, -1, t.id <= COALESCE((SELECT after FROM counts_build), t.id), t.album_id, t.duration_ms, EXISTS (SELECT 1 FROM track_streams ps JOIN media_files pm ON pm.id = ps.media_file_id WHERE ps.track_id = t.id AND pm.missing = 0)
    FROM track_streams s JOIN tracks t ON t.id = s.track_id
    WHERE s.media_file_id = old.id AND NOT EXISTS (SELECT 1 FROM counts_tracks_due WHERE track_id = t.id);
END;

CREATE TRIGGER counts_albums_bi BEFORE INSERT ON albums
  WHEN NOT EXISTS (SELECT 1 FROM counts_albums_due WHERE album_id = new.id) BEGIN
  INSERT INTO counts_albums_due (album_id, sign, counted, artist_id, present)
    SELECT new.id, -1, al.id IS NOT NULL, al.artist_id, COALESCE(c.tracks, 0) > 0
    FROM (SELECT 1) LEFT JOIN albums al ON al.id = new.id LEFT JOIN album_tally c ON c.album_id = new.id
    WHERE NOT EXISTS (SELECT 1 FROM counts_albums_due WHERE album_id = new.id);
END;

CREATE TRIGGER counts_albums_bd BEFORE DELETE ON albums
  WHEN NOT EXISTS (SELECT 1 FROM counts_albums_due WHERE album_id = old.id) BEGIN
  INSERT INTO counts_albums_due (album_id, sign, counted, artist_id, present)
    SELECT old.id, -1, al.id IS NOT NULL, al.artist_id, COALESCE(c.tracks, 0) > 0
    FROM (SELECT 1) LEFT JOIN albums al ON al.id = old.id LEFT JOIN album_tally c ON c.album_id = old.id
    WHERE NOT EXISTS (SELECT 1 FROM counts_albums_due WHERE album_id = old.id);
END;

CREATE TRIGGER counts_albums_bu BEFORE UPDATE OF artist_id ON albums
  WHEN old.artist_id IS NOT new.artist_id AND NOT EXISTS (SELECT 1 FROM counts_albums_due WHERE album_id = old.id) BEGIN
  INSERT INTO counts_albums_due (album_id, sign, counted, artist_id, present)
    SELECT old.id, -1, al.id IS NOT NULL, al.artist_id, COALESCE(c.tracks, 0) > 0
    FROM (SELECT 1) LEFT JOIN albums al ON al.id = old.id LEFT JOIN album_tally c ON c.album_id = old.id
    WHERE NOT EXISTS (SELECT 1 FROM counts_albums_due WHERE album_id = old.id);
END;
CREATE TRIGGER artist_album_ties_album_key AFTER UPDATE OF group_key ON albums
  WHEN old.group_key IS NOT new.group_key BEGIN
  UPDATE artist_album_ties SET group_key = new.group_key WHERE album_id = new.id;
END;

CREATE TABLE lyrics (
    track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    language TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL CHECK (source IN ('embedded', 'sidecar')),
    synced INTEGER NOT NULL DEFAULT 0 CHECK (synced IN (0, 1)),
    text TEXT NOT NULL,
    media_file_id TEXT REFERENCES media_files(id) ON DELETE SET NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (track_id, language));
CREATE INDEX idx_lyrics_media ON lyrics (media_file_id);

CREATE TABLE folders (
    id TEXT NOT NULL PRIMARY KEY,
    library_path_id TEXT NOT NULL REFERENCES library_paths(id) ON DELETE RESTRICT,
    relative_path TEXT NOT NULL,
    name TEXT NOT NULL,
    parent_id TEXT REFERENCES folders(id) ON DELETE CASCADE,
    depth INTEGER NOT NULL,
    sort_key TEXT NOT NULL,
    track_count INTEGER NOT NULL DEFAULT 0,
    duration_ms INTEGER NOT NULL DEFAULT 0,
    first_seen_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    representative_album_id TEXT,
    UNIQUE (library_path_id, relative_path));
CREATE INDEX idx_folders_parent ON folders (parent_id, sort_key);
CREATE INDEX idx_folders_depth ON folders (library_path_id, depth);

CREATE TABLE search_docs (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('artist', 'album', 'track')),
    entity_id TEXT NOT NULL,
    fold TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (kind, entity_id));
CREATE VIRTUAL TABLE library_fts USING fts5(fold, content='search_docs', content_rowid='id', tokenize='trigram');
CREATE TRIGGER search_docs_ai AFTER INSERT ON search_docs BEGIN
  INSERT INTO library_fts (rowid, fold) VALUES (new.id, new.fold);
END;
CREATE TRIGGER search_docs_ad AFTER DELETE ON search_docs BEGIN
  INSERT INTO library_fts (library_fts, rowid, fold) VALUES ('delete', old.id, old.fold);
END;
CREATE TRIGGER search_docs_au AFTER UPDATE OF fold ON search_docs BEGIN
  INSERT INTO library_fts (library_fts, rowid, fold) VALUES ('delete', old.id, old.fold);
  INSERT INTO library_fts (rowid, fold) VALUES (new.id, new.fold);
END;

CREATE TABLE images (
    id TEXT PRIMARY KEY,
    sha256 TEXT NOT NULL UNIQUE,
    format TEXT NOT NULL CHECK (format IN ('jpeg', 'png', 'gif', 'webp', 'bmp', 'other')),
    width INTEGER,
    height INTEGER,
    bytes INTEGER NOT NULL,
    dominant_color TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL);

CREATE TABLE album_images (
    id TEXT PRIMARY KEY,
    album_id TEXT NOT NULL REFERENCES albums(id) ON DELETE CASCADE,
    image_id TEXT NOT NULL REFERENCES images(id) ON DELETE RESTRICT,
    role TEXT NOT NULL CHECK (role IN ('cover', 'back', 'booklet', 'medium', 'track', 'main', 'background', 'logo')),
    source TEXT NOT NULL CHECK (source IN ('tag', 'sidecar', 'upload')),
    priority INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    manual_rank INTEGER,
    UNIQUE (album_id, image_id));
CREATE INDEX idx_album_images_album ON album_images (album_id, manual_rank, role, source, priority, image_id);
CREATE INDEX idx_album_images_image ON album_images (image_id);

CREATE TABLE artist_images (
    id TEXT PRIMARY KEY,
    artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    image_id TEXT NOT NULL REFERENCES images(id) ON DELETE RESTRICT,
    role TEXT NOT NULL CHECK (role IN ('cover', 'back', 'booklet', 'medium', 'track', 'main', 'background', 'logo')),
    source TEXT NOT NULL CHECK (source IN ('tag', 'sidecar', 'upload')),
    priority INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    manual_rank INTEGER,
    UNIQUE (artist_id, image_id));
CREATE INDEX idx_artist_images_image ON artist_images (image_id);

CREATE TABLE track_images (
    id TEXT PRIMARY KEY,
    track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    image_id TEXT NOT NULL REFERENCES images(id) ON DELETE RESTRICT,
    role TEXT NOT NULL CHECK (role IN ('cover', 'back', 'booklet', 'medium', 'track', 'main', 'background', 'logo')),
    source TEXT NOT NULL CHECK (source IN ('tag', 'sidecar', 'upload')),
    priority INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    manual_rank INTEGER,
    UNIQUE (track_id, image_id));
CREATE INDEX idx_track_images_image ON track_images (image_id);

CREATE TABLE image_variants (
    image_id TEXT NOT NULL REFERENCES images(id) ON DELETE CASCADE,
    size INTEGER NOT NULL CHECK (size IN (64, 256, 512)),
    status TEXT NOT NULL CHECK (status IN ('pending', 'ready', 'failed')),
    width INTEGER,
    height INTEGER,
    bytes INTEGER,
    failure TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (image_id, size));
CREATE INDEX idx_image_variants_ready ON image_variants (image_id, status, size);

CREATE TABLE zones (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL CHECK (length(trim(name)) > 0),
    kind TEXT NOT NULL DEFAULT 'network' CHECK (kind IN ('local', 'network')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL);

CREATE TABLE endpoints (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL CHECK (length(trim(name)) > 0),
    transport TEXT NOT NULL DEFAULT 'loopback' CHECK (transport IN ('loopback', 'network')),
    proto_version INTEGER NOT NULL,
    capabilities TEXT NOT NULL DEFAULT '[]',
    outputs TEXT NOT NULL DEFAULT '[]',
    state TEXT,
    last_seen_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL);

CREATE TABLE zone_endpoints (
    zone_id TEXT NOT NULL REFERENCES zones(id) ON DELETE CASCADE,
    endpoint_id TEXT NOT NULL REFERENCES endpoints(id) ON DELETE CASCADE,
    added_at TEXT NOT NULL,
    PRIMARY KEY (zone_id, endpoint_id));
CREATE UNIQUE INDEX uq_zone_endpoints_endpoint ON zone_endpoints (endpoint_id);
CREATE INDEX idx_zone_endpoints_zone ON zone_endpoints (zone_id);

CREATE TABLE output_settings (
    endpoint_id TEXT NOT NULL REFERENCES endpoints(id) ON DELETE CASCADE,
    device TEXT NOT NULL,
    dsd_mode TEXT,
    volume_mode TEXT CONSTRAINT output_settings_volume_mode CHECK (volume_mode IS NULL OR volume_mode IN ('hardware', 'software', 'none')),
    label TEXT,
    is_active INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL,
    rate_hz INTEGER,
    rate_filter TEXT,
    dsd_rate_hz INTEGER,
    dsd_rate_filter TEXT,
    convert_order INTEGER,
    convert_filter TEXT,
    open_mode TEXT,
    PRIMARY KEY (endpoint_id, device));
CREATE UNIQUE INDEX uq_output_settings_active ON output_settings (endpoint_id) WHERE is_active = 1;

CREATE TABLE zone_quality (
    zone_id TEXT PRIMARY KEY,
    mode TEXT NOT NULL DEFAULT 'original' CHECK (mode IN ('original', 'transcode')),
    codec TEXT,
    bitrate_kbps INTEGER,
    sample_rate INTEGER,
    updated_at TEXT NOT NULL,
    CHECK (mode = 'original' OR codec IS NOT NULL),
    CHECK (mode = 'transcode' OR (codec IS NULL AND bitrate_kbps IS NULL AND sample_rate IS NULL)),
    CHECK (bitrate_kbps IS NULL OR bitrate_kbps BETWEEN 8 AND 512),
    CHECK (sample_rate IS NULL OR sample_rate BETWEEN 8000 AND 768000));

CREATE TABLE queue_items (
    id TEXT PRIMARY KEY,
    zone_id TEXT NOT NULL DEFAULT 'local',
    track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    stream_id TEXT REFERENCES track_streams(id) ON DELETE SET NULL,
    ord REAL NOT NULL,
    source TEXT NOT NULL DEFAULT 'manual',
    added_at TEXT NOT NULL);
CREATE INDEX idx_queue_zone_ord ON queue_items (zone_id, ord);
CREATE INDEX idx_queue_items_stream ON queue_items (stream_id);
CREATE INDEX idx_queue_items_track ON queue_items (track_id);

CREATE TABLE player_state (
    zone_id TEXT PRIMARY KEY,
    current_item_id TEXT REFERENCES queue_items(id) ON DELETE SET NULL,
    position_ms INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'stopped' CHECK (status IN ('stopped', 'playing', 'paused')),
    mode TEXT NOT NULL DEFAULT 'off' CHECK (mode IN ('off', 'all', 'one')),
    shuffle INTEGER NOT NULL DEFAULT 0,
    updated_at TEXT NOT NULL);

CREATE TABLE dsp_presets (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    chain TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL);
CREATE INDEX idx_dsp_presets_user ON dsp_presets (user_id, updated_at DESC);

CREATE TABLE zone_dsp (
    zone_id TEXT PRIMARY KEY,
    enabled INTEGER NOT NULL DEFAULT 0,
    preset_id TEXT REFERENCES dsp_presets(id) ON DELETE SET NULL,
    chain TEXT NOT NULL DEFAULT '[]',
    volume REAL NOT NULL DEFAULT 1.0 CHECK (volume BETWEEN 0.0 AND 1.0),
    updated_at TEXT NOT NULL,
    norm_mode TEXT NOT NULL DEFAULT 'off' CHECK (norm_mode IN ('off', 'track', 'album')),
    norm_pre_amp_db REAL NOT NULL DEFAULT 0.0 CHECK (norm_pre_amp_db BETWEEN -12.0 AND 12.0));

CREATE TABLE favorites (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('artist', 'album', 'track', 'folder', 'radio')),
    entity_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    label TEXT NOT NULL DEFAULT '',
    snapshot TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (user_id, kind, entity_id));
CREATE INDEX idx_favorites_user_created ON favorites (user_id, created_at);

CREATE TABLE ratings (
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('artist', 'album', 'track')),
    entity_id TEXT NOT NULL,
    value INTEGER NOT NULL CHECK (value BETWEEN 1 AND 5),
    updated_at TEXT NOT NULL,
    PRIMARY KEY (user_id, kind, entity_id));

CREATE TABLE play_history (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    played_at TEXT NOT NULL,
    watched_ms INTEGER NOT NULL,
    completed INTEGER NOT NULL DEFAULT 0,
    context TEXT NOT NULL,
    context_id TEXT);
CREATE INDEX idx_history_user_played ON play_history (user_id, played_at DESC);
CREATE INDEX idx_history_track ON play_history (track_id);

CREATE TABLE playlists (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    kind TEXT NOT NULL DEFAULT 'manual' CHECK (kind IN ('manual', 'imported')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL);
CREATE INDEX idx_playlists_user ON playlists (user_id, updated_at DESC);

CREATE TABLE playlist_items (
    id TEXT PRIMARY KEY,
    playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    track_id TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    ord REAL NOT NULL,
    added_at TEXT NOT NULL);
CREATE INDEX idx_playlist_items ON playlist_items (playlist_id, ord);
CREATE INDEX idx_playlist_items_track ON playlist_items (track_id);

CREATE TABLE metadata_requests (
    kind TEXT NOT NULL,
    mbid TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'queued',
    outcome TEXT,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (kind, mbid));
CREATE INDEX idx_metadata_due ON metadata_requests (state, created_at, kind, mbid);

CREATE TABLE metadata_responses (
    kind TEXT NOT NULL,
    mbid TEXT NOT NULL,
    body TEXT NOT NULL,
    fetched_at TEXT NOT NULL,
    PRIMARY KEY (kind, mbid));

CREATE TABLE folder_tree_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    source_version INTEGER NOT NULL,
    built_version INTEGER);

CREATE TRIGGER folder_source_tracks_au AFTER UPDATE OF id, album_id ON tracks
    WHEN OLD.id IS NOT NEW.id OR OLD.album_id IS NOT NEW.album_id BEGIN
    UPDATE folder_tree_state SET source_version = source_version + 1;
END;
CREATE TRIGGER folder_source_tracks_ad AFTER DELETE ON tracks BEGIN
    UPDATE folder_tree_state SET source_version = source_version + 1;
END;
CREATE TRIGGER folder_source_streams_ai AFTER INSERT ON track_streams BEGIN
    UPDATE folder_tree_state SET source_version = source_version + 1;
END;
CREATE TRIGGER folder_source_streams_ad AFTER DELETE ON track_streams BEGIN
    UPDATE folder_tree_state SET source_version = source_version + 1;
END;
CREATE TRIGGER folder_source_streams_au AFTER UPDATE OF id, track_id, media_file_id, preferred ON track_streams
    WHEN OLD.id IS NOT NEW.id OR OLD.track_id IS NOT NEW.track_id OR OLD.media_file_id IS NOT NEW.media_file_id
        OR OLD.preferred IS NOT NEW.preferred BEGIN
    UPDATE folder_tree_state SET source_version = source_version + 1;
END;
CREATE TRIGGER folder_source_files_ad AFTER DELETE ON media_files BEGIN
    UPDATE folder_tree_state SET source_version = source_version + 1;
END;
CREATE TRIGGER folder_source_files_au AFTER UPDATE OF id, library_path_id, relative_path, duration_ms, missing
    ON media_files
    WHEN OLD.id IS NOT NEW.id OR OLD.library_path_id IS NOT NEW.library_path_id
        OR OLD.relative_path IS NOT NEW.relative_path OR OLD.duration_ms IS NOT NEW.duration_ms
        OR OLD.missing IS NOT NEW.missing BEGIN
    UPDATE folder_tree_state SET source_version = source_version + 1;
END;
CREATE TRIGGER folder_source_paths_ai AFTER INSERT ON library_paths BEGIN
    UPDATE folder_tree_state SET source_version = source_version + 1;
END;
CREATE TRIGGER folder_source_paths_ad AFTER DELETE ON library_paths BEGIN
    UPDATE folder_tree_state SET source_version = source_version + 1;
END;
CREATE TRIGGER folder_source_paths_au AFTER UPDATE OF id, path, enabled ON library_paths
    WHEN OLD.id IS NOT NEW.id OR OLD.path IS NOT NEW.path OR OLD.enabled IS NOT NEW.enabled BEGIN
    UPDATE folder_tree_state SET source_version = source_version + 1;
END;

CREATE TABLE track_losses (
    track_id      TEXT NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    media_file_id TEXT,
    file_pid      TEXT,
    content_key   TEXT,
    start_offset_ms INTEGER,
    start_frame   INTEGER,
    claimant_id   TEXT REFERENCES tracks(id) ON DELETE CASCADE,
    CHECK ((media_file_id IS NULL) <> (claimant_id IS NULL))
);
CREATE INDEX idx_track_losses_track ON track_losses (track_id);
CREATE INDEX idx_track_losses_claimant ON track_losses (claimant_id) WHERE claimant_id IS NOT NULL;

CREATE TRIGGER track_losses_streams_ad AFTER DELETE ON track_streams BEGIN
    INSERT INTO track_losses (track_id, media_file_id, file_pid, content_key, start_offset_ms, start_frame)
        SELECT OLD.track_id, OLD.media_file_id, m.pid, m.content_key, OLD.start_offset_ms, OLD.start_frame
        FROM (SELECT NULL) LEFT JOIN media_files m ON m.id = OLD.media_file_id;
END;
CREATE TRIGGER track_losses_streams_au AFTER UPDATE OF track_id ON track_streams
    WHEN OLD.track_id IS NOT NEW.track_id BEGIN
    INSERT INTO track_losses (track_id, media_file_id, file_pid, content_key, start_offset_ms, start_frame)
        SELECT OLD.track_id, OLD.media_file_id, m.pid, m.content_key, OLD.start_offset_ms, OLD.start_frame
        FROM (SELECT NULL) LEFT JOIN media_files m ON m.id = OLD.media_file_id;
END;

CREATE TABLE kept_entities (
    id        TEXT PRIMARY KEY,
    kind      TEXT NOT NULL CHECK (kind IN ('artist', 'album', 'track')),
    former_id TEXT NOT NULL,
    album_id  TEXT,
    artist_id TEXT,
    kept_at   TEXT NOT NULL
);
CREATE INDEX idx_kept_entities_former ON kept_entities (former_id, kind);
CREATE INDEX idx_kept_entities_kept_at ON kept_entities (kept_at);

CREATE TABLE kept_evidence (
    kept_id TEXT NOT NULL REFERENCES kept_entities(id) ON DELETE CASCADE,
    kind    TEXT NOT NULL CHECK (kind IN ('recording', 'file', 'content')),
    value   TEXT NOT NULL,
    PRIMARY KEY (kind, value, kept_id)
);
CREATE INDEX idx_kept_evidence_kept ON kept_evidence (kept_id);

CREATE TABLE kept_favorites (
    kept_id    TEXT NOT NULL REFERENCES kept_entities(id) ON DELETE CASCADE,
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    PRIMARY KEY (kept_id, user_id)
);

CREATE TABLE kept_ratings (
    kept_id    TEXT NOT NULL REFERENCES kept_entities(id) ON DELETE CASCADE,
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    value      INTEGER NOT NULL CHECK (value BETWEEN 1 AND 5),
    updated_at TEXT NOT NULL,
    PRIMARY KEY (kept_id, user_id)
);

CREATE TABLE kept_plays (
    id         TEXT PRIMARY KEY,
    kept_id    TEXT NOT NULL REFERENCES kept_entities(id) ON DELETE CASCADE,
    user_id    TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    played_at  TEXT NOT NULL,
    watched_ms INTEGER NOT NULL,
    completed  INTEGER NOT NULL DEFAULT 0,
    context    TEXT NOT NULL,
    context_id TEXT
);
CREATE INDEX idx_kept_plays_kept ON kept_plays (kept_id);

CREATE TABLE kept_playlist_items (
    id          TEXT PRIMARY KEY,
    kept_id     TEXT NOT NULL REFERENCES kept_entities(id) ON DELETE CASCADE,
    playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    ord         REAL NOT NULL,
    added_at    TEXT NOT NULL
);
CREATE INDEX idx_kept_playlist_items_kept ON kept_playlist_items (kept_id);
