-- Every album an artist is tied to (album artist, track artist, or an
-- "artist"/"feat" credit on one of its tracks), stored: an artist without an
-- image of its own borrows the cover of one of these, and gathering them
-- through the credits looked up every credited track's album, about 2,800
-- tracks for a page of 50 artists. The ties change only where the artist
-- counts' triggers already note the artist, so the same notes drive this
-- table and the same settle rebuilds the noted artists' rows
-- (db::counts::settle). No reference to albums: an album goes only after
-- everything tying an artist to it has gone and noted that artist.
CREATE TABLE artist_albums (
    artist_id TEXT NOT NULL REFERENCES artists(id) ON DELETE CASCADE,
    album_id TEXT NOT NULL,
    PRIMARY KEY (artist_id, album_id)) WITHOUT ROWID;

-- Built when the database opens.
INSERT INTO artist_counts_due (artist_id) SELECT id FROM artists WHERE id NOT IN (SELECT artist_id FROM artist_counts_due);
