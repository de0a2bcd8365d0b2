-- Range reads of one folder's files.
CREATE INDEX idx_media_files_path ON media_files (library_path_id, relative_path);
