-- ReplayGain as tagged: gains in dB, peaks as linear fractions of full scale.
-- NULL (absent or unreadable) is not 0.
ALTER TABLE media_files ADD COLUMN rg_track_gain_db REAL;
ALTER TABLE media_files ADD COLUMN rg_track_peak REAL;
ALTER TABLE media_files ADD COLUMN rg_album_gain_db REAL;
ALTER TABLE media_files ADD COLUMN rg_album_peak REAL;
