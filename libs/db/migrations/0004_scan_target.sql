-- The subtree of a selective scan, kept in the row so that the job can still
-- be understood after a restart.
ALTER TABLE scan_jobs ADD COLUMN target TEXT;
