-- Each album's track count and duration, once over present tracks and once
-- over all, stored beside the artists' (an album page counted twelve tracks'
-- streams three times for each of its 50 albums). Noted and settled as the
-- artists' are, by the same writers (db::counts::settle).
CREATE TABLE album_counts (
    album_id TEXT PRIMARY KEY REFERENCES albums(id) ON DELETE CASCADE,
    tracks INTEGER NOT NULL,
    duration_ms INTEGER,
    all_tracks INTEGER NOT NULL,
    all_duration_ms INTEGER) WITHOUT ROWID;

CREATE TABLE album_counts_due (
    album_id TEXT PRIMARY KEY) WITHOUT ROWID;

CREATE TRIGGER album_counts_track_ai AFTER INSERT ON tracks BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT new.album_id AS album_id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;
CREATE TRIGGER album_counts_track_ad AFTER DELETE ON tracks BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT old.album_id AS album_id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;
CREATE TRIGGER album_counts_track_au AFTER UPDATE OF album_id, duration_ms ON tracks
  WHEN old.album_id IS NOT new.album_id OR old.duration_ms IS NOT new.duration_ms BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT old.album_id AS album_id UNION SELECT new.album_id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;

CREATE TRIGGER album_counts_stream_ai AFTER INSERT ON track_streams BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT album_id FROM tracks WHERE id = new.track_id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;
CREATE TRIGGER album_counts_stream_ad AFTER DELETE ON track_streams BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT album_id FROM tracks WHERE id = old.track_id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;
CREATE TRIGGER album_counts_stream_au AFTER UPDATE OF track_id, media_file_id ON track_streams BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT album_id FROM tracks WHERE id IN (old.track_id, new.track_id)) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;

CREATE TRIGGER album_counts_file_au AFTER UPDATE OF missing ON media_files
  WHEN old.missing IS NOT new.missing BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT t.album_id FROM track_streams s JOIN tracks t ON t.id = s.track_id WHERE s.media_file_id = new.id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;

-- An artist's albums through its tracks (the album covers that stand in for
-- an artist's own) read from the index alone, not one row per track.
DROP INDEX IF EXISTS idx_tracks_artist;
CREATE INDEX idx_tracks_artist ON tracks (artist_id, album_id, id);

-- Counted when the database opens.
INSERT INTO album_counts_due (album_id) SELECT id FROM albums;
