-- Each artist's album, track and appearance counts, once over present
-- tracks and once over all, stored: counting them on every artist page read
-- about 2,500 tracks' streams for 50 artists (p99 over 50 ms at 200,000
-- tracks). The triggers only note which artists a change touches; the
-- writers recount those before they commit (db::entities::settle_artist_counts),
-- so no trigger ever counts a large artist once per row.
CREATE TABLE artist_counts (
    artist_id TEXT PRIMARY KEY REFERENCES artists(id) ON DELETE CASCADE,
    albums INTEGER NOT NULL,
    tracks INTEGER NOT NULL,
    appearances INTEGER NOT NULL,
    all_albums INTEGER NOT NULL,
    all_tracks INTEGER NOT NULL,
    all_appearances INTEGER NOT NULL) WITHOUT ROWID;

CREATE TABLE artist_counts_due (
    artist_id TEXT PRIMARY KEY) WITHOUT ROWID;

-- Each note is written only when it is not there yet, with no conflict
-- clause: the conflict policy of the statement that fires a trigger takes
-- the place of one given inside it.
-- A track stands for its own artist, its album's artist and every artist
-- credited on it.
CREATE TRIGGER artist_counts_track_ai AFTER INSERT ON tracks BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT new.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT artist_id FROM albums WHERE id = new.album_id AND artist_id IS NOT NULL) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
CREATE TRIGGER artist_counts_track_ad AFTER DELETE ON tracks BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT artist_id FROM albums WHERE id = old.album_id AND artist_id IS NOT NULL) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
CREATE TRIGGER artist_counts_track_au AFTER UPDATE OF artist_id, album_id ON tracks
  WHEN old.artist_id IS NOT new.artist_id OR old.album_id IS NOT new.album_id BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id UNION SELECT new.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT artist_id FROM albums WHERE id IN (old.album_id, new.album_id) AND artist_id IS NOT NULL) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT artist_id FROM track_credits WHERE track_id = new.id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;

CREATE TRIGGER artist_counts_credit_ai AFTER INSERT ON track_credits BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT new.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
CREATE TRIGGER artist_counts_credit_ad AFTER DELETE ON track_credits BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
CREATE TRIGGER artist_counts_credit_au AFTER UPDATE OF track_id, artist_id, role ON track_credits BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id UNION SELECT new.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;

CREATE TRIGGER artist_counts_album_ai AFTER INSERT ON albums WHEN new.artist_id IS NOT NULL BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT new.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
CREATE TRIGGER artist_counts_album_ad AFTER DELETE ON albums WHEN old.artist_id IS NOT NULL BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
CREATE TRIGGER artist_counts_album_au AFTER UPDATE OF artist_id ON albums
  WHEN old.artist_id IS NOT new.artist_id BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id WHERE old.artist_id IS NOT NULL UNION SELECT new.artist_id WHERE new.artist_id IS NOT NULL) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;

-- A stream that comes or goes can make its track present or not.
CREATE TRIGGER artist_counts_stream_ai AFTER INSERT ON track_streams BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT t.artist_id AS artist_id FROM tracks t WHERE t.id = new.track_id
    UNION SELECT al.artist_id FROM tracks t JOIN albums al ON al.id = t.album_id
      WHERE t.id = new.track_id AND al.artist_id IS NOT NULL
    UNION SELECT artist_id FROM track_credits WHERE track_id = new.track_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
CREATE TRIGGER artist_counts_stream_ad AFTER DELETE ON track_streams BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT t.artist_id AS artist_id FROM tracks t WHERE t.id = old.track_id
    UNION SELECT al.artist_id FROM tracks t JOIN albums al ON al.id = t.album_id
      WHERE t.id = old.track_id AND al.artist_id IS NOT NULL
    UNION SELECT artist_id FROM track_credits WHERE track_id = old.track_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
CREATE TRIGGER artist_counts_stream_au AFTER UPDATE OF track_id, media_file_id ON track_streams BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT t.artist_id AS artist_id FROM tracks t WHERE t.id IN (old.track_id, new.track_id)
    UNION SELECT al.artist_id FROM tracks t JOIN albums al ON al.id = t.album_id
      WHERE t.id IN (old.track_id, new.track_id) AND al.artist_id IS NOT NULL
    UNION SELECT artist_id FROM track_credits WHERE track_id IN (old.track_id, new.track_id)) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;

-- A file that goes missing or comes back does the same for the tracks it plays.
CREATE TRIGGER artist_counts_file_au AFTER UPDATE OF missing ON media_files
  WHEN old.missing IS NOT new.missing BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT t.artist_id AS artist_id FROM track_streams s JOIN tracks t ON t.id = s.track_id WHERE s.media_file_id = new.id
    UNION SELECT al.artist_id FROM track_streams s JOIN tracks t ON t.id = s.track_id
      JOIN albums al ON al.id = t.album_id WHERE s.media_file_id = new.id AND al.artist_id IS NOT NULL
    UNION SELECT c.artist_id FROM track_streams s JOIN track_credits c ON c.track_id = s.track_id
      WHERE s.media_file_id = new.id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;

-- An artist's tracks and credits by track id, in order: the artist's track
-- list reads a page of them instead of walking every track.
DROP INDEX IF EXISTS idx_tracks_artist;
CREATE INDEX idx_tracks_artist ON tracks (artist_id, id);
DROP INDEX IF EXISTS idx_credits_artist;
CREATE INDEX idx_credits_artist ON track_credits (artist_id, role, track_id);

-- Counted when the database opens.
INSERT INTO artist_counts_due (artist_id) SELECT id FROM artists;
