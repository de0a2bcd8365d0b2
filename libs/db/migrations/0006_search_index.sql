-- Search documents and their full-text index.

-- One document per entity; fold is folded by code, since SQLite folds only
-- ASCII. entity_id points into one of three tables, so it has no reference.
CREATE TABLE search_docs (
    id         INTEGER PRIMARY KEY,
    kind       TEXT NOT NULL CHECK (kind IN ('artist', 'album', 'track')),
    entity_id  TEXT NOT NULL,
    fold       TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (kind, entity_id)
);

-- External content: the index keeps no copy of the text. Trigrams find
-- substrings and CJK text by one mechanism; under three characters finds nothing.
CREATE VIRTUAL TABLE library_fts USING fts5(
    fold,
    content = 'search_docs',
    content_rowid = 'id',
    tokenize = 'trigram'
);

CREATE TRIGGER search_docs_ai AFTER INSERT ON search_docs BEGIN
    INSERT INTO library_fts (rowid, fold) VALUES (new.id, new.fold);
END;

CREATE TRIGGER search_docs_ad AFTER DELETE ON search_docs BEGIN
    INSERT INTO library_fts (library_fts, rowid, fold) VALUES ('delete', old.id, old.fold);
END;

-- Only a change of fold touches the index.
CREATE TRIGGER search_docs_au AFTER UPDATE OF fold ON search_docs BEGIN
    INSERT INTO library_fts (library_fts, rowid, fold) VALUES ('delete', old.id, old.fold);
    INSERT INTO library_fts (rowid, fold) VALUES (new.id, new.fold);
END;
