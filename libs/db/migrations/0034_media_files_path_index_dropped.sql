-- The unique constraint on (library_path_id, relative_path) already serves
-- those range reads; the second index only cost writes.
DROP INDEX IF EXISTS idx_media_files_path;
