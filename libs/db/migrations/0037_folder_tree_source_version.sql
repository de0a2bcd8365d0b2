-- The folder tree is built from the tracks, the stream each plays first, the
-- files those streams play and the enabled library paths. Every change of
-- those moves source_version on; a scan whose tree was last built at the
-- current version, with nothing left unswept, keeps the tree as it stands
-- instead of reading every track again. Whoever changes the rows (a scan,
-- an edit, a removed path) moves it, through these triggers.
CREATE TABLE folder_tree_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    source_version INTEGER NOT NULL,
    built_version INTEGER);
INSERT INTO folder_tree_state (id, source_version, built_version) VALUES (1, 0, NULL);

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
