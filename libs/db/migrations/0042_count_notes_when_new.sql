-- The count notes' triggers run their bodies only when the row brings an
-- artist or album that is not noted yet. A body's INSERT ... SELECT reads
-- the table it writes, so SQLite copies its rows through a temporary b-tree
-- (and another for DISTINCT or UNION) each time it runs: for every track,
-- stream and credit a first scan writes, while nearly all of them bring
-- artists and albums the same transaction has noted already. The WHEN
-- clauses read the notes' keys only; the bodies stay as they were.

DROP TRIGGER artist_counts_track_ai;
CREATE TRIGGER artist_counts_track_ai AFTER INSERT ON tracks
  WHEN new.artist_id NOT IN (SELECT artist_id FROM artist_counts_due)
    OR EXISTS (SELECT 1 FROM albums WHERE id = new.album_id AND artist_id NOT IN (SELECT artist_id FROM artist_counts_due)) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT new.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT artist_id FROM albums WHERE id = new.album_id AND artist_id IS NOT NULL) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
DROP TRIGGER artist_counts_track_ad;
CREATE TRIGGER artist_counts_track_ad AFTER DELETE ON tracks
  WHEN old.artist_id NOT IN (SELECT artist_id FROM artist_counts_due)
    OR EXISTS (SELECT 1 FROM albums WHERE id = old.album_id AND artist_id NOT IN (SELECT artist_id FROM artist_counts_due)) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT artist_id FROM albums WHERE id = old.album_id AND artist_id IS NOT NULL) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
DROP TRIGGER artist_counts_track_au;
CREATE TRIGGER artist_counts_track_au AFTER UPDATE OF artist_id, album_id ON tracks
  WHEN (old.artist_id IS NOT new.artist_id OR old.album_id IS NOT new.album_id)
    AND (old.artist_id NOT IN (SELECT artist_id FROM artist_counts_due)
      OR new.artist_id NOT IN (SELECT artist_id FROM artist_counts_due)
      OR EXISTS (SELECT 1 FROM albums WHERE id IN (old.album_id, new.album_id) AND artist_id NOT IN (SELECT artist_id FROM artist_counts_due))
      OR EXISTS (SELECT 1 FROM track_credits WHERE track_id = new.id AND artist_id NOT IN (SELECT artist_id FROM artist_counts_due))) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id UNION SELECT new.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT artist_id FROM albums WHERE id IN (old.album_id, new.album_id) AND artist_id IS NOT NULL) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT artist_id FROM track_credits WHERE track_id = new.id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;

DROP TRIGGER artist_counts_credit_ai;
CREATE TRIGGER artist_counts_credit_ai AFTER INSERT ON track_credits
  WHEN new.artist_id NOT IN (SELECT artist_id FROM artist_counts_due) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT new.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
DROP TRIGGER artist_counts_credit_ad;
CREATE TRIGGER artist_counts_credit_ad AFTER DELETE ON track_credits
  WHEN old.artist_id NOT IN (SELECT artist_id FROM artist_counts_due) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
DROP TRIGGER artist_counts_credit_au;
CREATE TRIGGER artist_counts_credit_au AFTER UPDATE OF track_id, artist_id, role ON track_credits
  WHEN old.artist_id NOT IN (SELECT artist_id FROM artist_counts_due)
    OR new.artist_id NOT IN (SELECT artist_id FROM artist_counts_due) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id UNION SELECT new.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;

DROP TRIGGER artist_counts_album_ai;
CREATE TRIGGER artist_counts_album_ai AFTER INSERT ON albums
  WHEN new.artist_id NOT IN (SELECT artist_id FROM artist_counts_due) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT new.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
DROP TRIGGER artist_counts_album_ad;
CREATE TRIGGER artist_counts_album_ad AFTER DELETE ON albums
  WHEN old.artist_id NOT IN (SELECT artist_id FROM artist_counts_due) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
DROP TRIGGER artist_counts_album_au;
CREATE TRIGGER artist_counts_album_au AFTER UPDATE OF artist_id ON albums
  WHEN old.artist_id IS NOT new.artist_id
    AND (old.artist_id NOT IN (SELECT artist_id FROM artist_counts_due)
      OR new.artist_id NOT IN (SELECT artist_id FROM artist_counts_due)) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT old.artist_id AS artist_id WHERE old.artist_id IS NOT NULL UNION SELECT new.artist_id WHERE new.artist_id IS NOT NULL) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;

DROP TRIGGER artist_counts_stream_ai;
CREATE TRIGGER artist_counts_stream_ai AFTER INSERT ON track_streams
  WHEN EXISTS (SELECT 1 FROM tracks t WHERE t.id = new.track_id AND t.artist_id NOT IN (SELECT artist_id FROM artist_counts_due))
    OR EXISTS (SELECT 1 FROM tracks t JOIN albums al ON al.id = t.album_id
      WHERE t.id = new.track_id AND al.artist_id NOT IN (SELECT artist_id FROM artist_counts_due))
    OR EXISTS (SELECT 1 FROM track_credits WHERE track_id = new.track_id AND artist_id NOT IN (SELECT artist_id FROM artist_counts_due)) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT t.artist_id AS artist_id FROM tracks t WHERE t.id = new.track_id
    UNION SELECT al.artist_id FROM tracks t JOIN albums al ON al.id = t.album_id
      WHERE t.id = new.track_id AND al.artist_id IS NOT NULL
    UNION SELECT artist_id FROM track_credits WHERE track_id = new.track_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
DROP TRIGGER artist_counts_stream_ad;
CREATE TRIGGER artist_counts_stream_ad AFTER DELETE ON track_streams
  WHEN EXISTS (SELECT 1 FROM tracks t WHERE t.id = old.track_id AND t.artist_id NOT IN (SELECT artist_id FROM artist_counts_due))
    OR EXISTS (SELECT 1 FROM tracks t JOIN albums al ON al.id = t.album_id
      WHERE t.id = old.track_id AND al.artist_id NOT IN (SELECT artist_id FROM artist_counts_due))
    OR EXISTS (SELECT 1 FROM track_credits WHERE track_id = old.track_id AND artist_id NOT IN (SELECT artist_id FROM artist_counts_due)) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT t.artist_id AS artist_id FROM tracks t WHERE t.id = old.track_id
    UNION SELECT al.artist_id FROM tracks t JOIN albums al ON al.id = t.album_id
      WHERE t.id = old.track_id AND al.artist_id IS NOT NULL
    UNION SELECT artist_id FROM track_credits WHERE track_id = old.track_id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;
DROP TRIGGER artist_counts_stream_au;
CREATE TRIGGER artist_counts_stream_au AFTER UPDATE OF track_id, media_file_id ON track_streams
  WHEN EXISTS (SELECT 1 FROM tracks t WHERE t.id IN (old.track_id, new.track_id) AND t.artist_id NOT IN (SELECT artist_id FROM artist_counts_due))
    OR EXISTS (SELECT 1 FROM tracks t JOIN albums al ON al.id = t.album_id
      WHERE t.id IN (old.track_id, new.track_id) AND al.artist_id NOT IN (SELECT artist_id FROM artist_counts_due))
    OR EXISTS (SELECT 1 FROM track_credits WHERE track_id IN (old.track_id, new.track_id) AND artist_id NOT IN (SELECT artist_id FROM artist_counts_due)) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT t.artist_id AS artist_id FROM tracks t WHERE t.id IN (old.track_id, new.track_id)
    UNION SELECT al.artist_id FROM tracks t JOIN albums al ON al.id = t.album_id
      WHERE t.id IN (old.track_id, new.track_id) AND al.artist_id IS NOT NULL
    UNION SELECT artist_id FROM track_credits WHERE track_id IN (old.track_id, new.track_id)) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;

DROP TRIGGER artist_counts_file_au;
CREATE TRIGGER artist_counts_file_au AFTER UPDATE OF missing ON media_files
  WHEN old.missing IS NOT new.missing
    AND (EXISTS (SELECT 1 FROM track_streams s JOIN tracks t ON t.id = s.track_id
        WHERE s.media_file_id = new.id AND t.artist_id NOT IN (SELECT artist_id FROM artist_counts_due))
      OR EXISTS (SELECT 1 FROM track_streams s JOIN tracks t ON t.id = s.track_id JOIN albums al ON al.id = t.album_id
        WHERE s.media_file_id = new.id AND al.artist_id NOT IN (SELECT artist_id FROM artist_counts_due))
      OR EXISTS (SELECT 1 FROM track_streams s JOIN track_credits c ON c.track_id = s.track_id
        WHERE s.media_file_id = new.id AND c.artist_id NOT IN (SELECT artist_id FROM artist_counts_due))) BEGIN
  INSERT INTO artist_counts_due (artist_id)
    SELECT DISTINCT n.artist_id FROM (SELECT t.artist_id AS artist_id FROM track_streams s JOIN tracks t ON t.id = s.track_id WHERE s.media_file_id = new.id
    UNION SELECT al.artist_id FROM track_streams s JOIN tracks t ON t.id = s.track_id
      JOIN albums al ON al.id = t.album_id WHERE s.media_file_id = new.id AND al.artist_id IS NOT NULL
    UNION SELECT c.artist_id FROM track_streams s JOIN track_credits c ON c.track_id = s.track_id
      WHERE s.media_file_id = new.id) n WHERE n.artist_id IS NOT NULL AND n.artist_id NOT IN (SELECT artist_id FROM artist_counts_due);
END;

DROP TRIGGER album_counts_track_ai;
CREATE TRIGGER album_counts_track_ai AFTER INSERT ON tracks
  WHEN new.album_id NOT IN (SELECT album_id FROM album_counts_due) BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT new.album_id AS album_id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;
DROP TRIGGER album_counts_track_ad;
CREATE TRIGGER album_counts_track_ad AFTER DELETE ON tracks
  WHEN old.album_id NOT IN (SELECT album_id FROM album_counts_due) BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT old.album_id AS album_id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;
DROP TRIGGER album_counts_track_au;
CREATE TRIGGER album_counts_track_au AFTER UPDATE OF album_id, duration_ms ON tracks
  WHEN (old.album_id IS NOT new.album_id OR old.duration_ms IS NOT new.duration_ms)
    AND (old.album_id NOT IN (SELECT album_id FROM album_counts_due)
      OR new.album_id NOT IN (SELECT album_id FROM album_counts_due)) BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT old.album_id AS album_id UNION SELECT new.album_id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;

DROP TRIGGER album_counts_stream_ai;
CREATE TRIGGER album_counts_stream_ai AFTER INSERT ON track_streams
  WHEN EXISTS (SELECT 1 FROM tracks WHERE id = new.track_id AND album_id NOT IN (SELECT album_id FROM album_counts_due)) BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT album_id FROM tracks WHERE id = new.track_id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;
DROP TRIGGER album_counts_stream_ad;
CREATE TRIGGER album_counts_stream_ad AFTER DELETE ON track_streams
  WHEN EXISTS (SELECT 1 FROM tracks WHERE id = old.track_id AND album_id NOT IN (SELECT album_id FROM album_counts_due)) BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT album_id FROM tracks WHERE id = old.track_id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;
DROP TRIGGER album_counts_stream_au;
CREATE TRIGGER album_counts_stream_au AFTER UPDATE OF track_id, media_file_id ON track_streams
  WHEN EXISTS (SELECT 1 FROM tracks WHERE id IN (old.track_id, new.track_id) AND album_id NOT IN (SELECT album_id FROM album_counts_due)) BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT album_id FROM tracks WHERE id IN (old.track_id, new.track_id)) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;

DROP TRIGGER album_counts_file_au;
CREATE TRIGGER album_counts_file_au AFTER UPDATE OF missing ON media_files
  WHEN old.missing IS NOT new.missing
    AND EXISTS (SELECT 1 FROM track_streams s JOIN tracks t ON t.id = s.track_id
      WHERE s.media_file_id = new.id AND t.album_id NOT IN (SELECT album_id FROM album_counts_due)) BEGIN
  INSERT INTO album_counts_due (album_id)
    SELECT DISTINCT n.album_id FROM (SELECT t.album_id FROM track_streams s JOIN tracks t ON t.id = s.track_id WHERE s.media_file_id = new.id) n WHERE n.album_id IS NOT NULL AND n.album_id NOT IN (SELECT album_id FROM album_counts_due);
END;
