-- Every picture a list shows reads its ready variant sizes. The key holds
-- (image_id, size) only, so each variant row was a second seek into the
-- table for its status; with the status and size in one index the read
-- touches no table row.
CREATE INDEX idx_image_variants_ready ON image_variants (image_id, status, size);
