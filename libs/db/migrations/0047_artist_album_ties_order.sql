-- An artist without a picture of its own borrows the cover of its first
-- album by group key that has one. Ranking every album of the artist to find
-- it cost a composer or a "Various" thousands of probes a page; with the
-- album's key beside the tie, the ties are walked in that order and the walk
-- stops at the first album with a picture. The settle writes the key with
-- each tie (db::counts::settle).
ALTER TABLE artist_album_ties ADD COLUMN group_key TEXT NOT NULL DEFAULT '';
UPDATE artist_album_ties SET group_key = COALESCE((SELECT al.group_key FROM albums al WHERE al.id = artist_album_ties.album_id), '');
CREATE INDEX idx_artist_album_ties_order ON artist_album_ties (artist_id, group_key, album_id);

-- No writer changes an album's key in place (a retitled album is another
-- album); should one, its ties follow, at the cost of one pass over them.
CREATE TRIGGER artist_album_ties_album_key AFTER UPDATE OF group_key ON albums
  WHEN old.group_key IS NOT new.group_key BEGIN
  UPDATE artist_album_ties SET group_key = new.group_key WHERE album_id = new.id;
END;
