-- The stored counts change by what a transaction changes instead of being
-- made again for every artist and album it touches: recounting a composer
-- of 20,000 tracks for each walk batch that credits it once cost a first
-- scan of 200,000 files up to a second and more per batch.
--
-- Each track counts for its artists (its own, and those of its artist,
-- feat, composer, conductor and lyricist credits) and for its album. Before
-- a statement first changes what a track counts for, a trigger notes the
-- track as it is counted now (sign -1); before its row first changes, an
-- album is noted likewise. The writer's settle (db::counts::settle) adds
-- what the noted tracks and albums count for after the transaction's
-- changes (sign 1), applies the difference to the stored counts, and clears
-- the notes, before the transaction commits.
--
-- The stored counts are built once, track by track in id order, by the
-- same settle (db::counts::build_step): while counts_build holds a row,
-- only tracks up to its key are counted, and the views the readers use
-- count from the rows instead of reading the stored counts.

DROP TRIGGER artist_counts_track_ai;
DROP TRIGGER artist_counts_track_ad;
DROP TRIGGER artist_counts_track_au;
DROP TRIGGER artist_counts_credit_ai;
DROP TRIGGER artist_counts_credit_ad;
DROP TRIGGER artist_counts_credit_au;
DROP TRIGGER artist_counts_album_ai;
DROP TRIGGER artist_counts_album_ad;
DROP TRIGGER artist_counts_album_au;
DROP TRIGGER artist_counts_stream_ai;
DROP TRIGGER artist_counts_stream_ad;
DROP TRIGGER artist_counts_stream_au;
DROP TRIGGER artist_counts_file_au;
DROP TRIGGER album_counts_track_ai;
DROP TRIGGER album_counts_track_ad;
DROP TRIGGER album_counts_track_au;
DROP TRIGGER album_counts_stream_ai;
DROP TRIGGER album_counts_stream_ad;
DROP TRIGGER album_counts_stream_au;
DROP TRIGGER album_counts_file_au;
DROP TABLE artist_counts;
DROP TABLE artist_counts_due;
DROP TABLE album_counts;
DROP TABLE album_counts_due;
DROP TABLE artist_albums;

CREATE TABLE artist_tally (
    artist_id TEXT PRIMARY KEY REFERENCES artists(id) ON DELETE CASCADE,
    albums INTEGER NOT NULL,
    tracks INTEGER NOT NULL,
    appearances INTEGER NOT NULL,
    all_albums INTEGER NOT NULL,
    all_tracks INTEGER NOT NULL,
    all_appearances INTEGER NOT NULL) WITHOUT ROWID;

-- timed: the counted tracks that have a duration, so that a sum over none
-- reads as NULL.
CREATE TABLE album_tally (
    album_id TEXT PRIMARY KEY REFERENCES albums(id) ON DELETE CASCADE,
    tracks INTEGER NOT NULL,
    duration_ms INTEGER NOT NULL,
    timed INTEGER NOT NULL,
    all_tracks INTEGER NOT NULL,
    all_duration_ms INTEGER NOT NULL,
    all_timed INTEGER NOT NULL) WITHOUT ROWID;

-- Every album an artist is tied to (album artist, track artist, or an
-- "artist"/"feat" credit on one of its tracks). No reference to albums: a
-- pair goes when the settle finds nothing tying them any more.
CREATE TABLE artist_album_ties (
    artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    album_id TEXT NOT NULL,
    PRIMARY KEY (artist_id, album_id)) WITHOUT ROWID;

-- One row while the stored counts are being built: tracks with an id up to
-- `after` are counted.
CREATE TABLE counts_build (after TEXT NOT NULL);

-- The notes, empty outside a writer's transaction. counted = 0: the track
-- (album) counted for nothing then, because it did not exist or was not
-- counted yet.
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
-- The (artist, album) pairs the noted rows stood for, looked up again.
CREATE TABLE counts_pairs_due (
    artist_id TEXT NOT NULL,
    album_id TEXT NOT NULL,
    PRIMARY KEY (artist_id, album_id)) WITHOUT ROWID;

-- The build starts with no track counted: every album counts for its album
-- artist, none as present.
INSERT INTO counts_build (after) VALUES ('');
INSERT INTO artist_tally (artist_id, albums, tracks, appearances, all_albums, all_tracks, all_appearances)
    SELECT artist_id, 0, 0, 0, count(*), 0, 0 FROM albums WHERE artist_id IS NOT NULL GROUP BY artist_id;
INSERT INTO artist_album_ties (artist_id, album_id) SELECT artist_id, id FROM albums WHERE artist_id IS NOT NULL;

-- What the readers read, counted from the rows until the build is done
-- (then the stored counts, through views of the same names and columns).
-- The artists' albums may repeat a pair meanwhile: UNION ALL lets a reader's
-- artist condition reach each part's index.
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

-- A track is noted the first time a statement of the transaction is about to
-- change what it counts for: its row, its credits, its streams or the
-- missing flag of a file it plays from.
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

-- An album is noted the first time its own row is about to change; the
-- albums of noted tracks are found by the settle.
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

