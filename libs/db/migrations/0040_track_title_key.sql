-- The tracks list reads in title order: the title folded as the search folds
-- it (by code, since SQLite folds only ASCII), written with every title and,
-- for the rows already there, once at the server's open.
ALTER TABLE tracks ADD COLUMN title_key TEXT NOT NULL DEFAULT '';
CREATE INDEX idx_tracks_title_key ON tracks (title_key, id);
