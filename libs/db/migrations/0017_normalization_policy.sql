-- Loudness normalisation per zone; off by default, since it ends bit-perfect
-- playback.
ALTER TABLE zone_dsp ADD COLUMN norm_mode TEXT NOT NULL DEFAULT 'off' CHECK (norm_mode IN ('off', 'track', 'album'));
ALTER TABLE zone_dsp ADD COLUMN norm_pre_amp_db REAL NOT NULL DEFAULT 0.0 CHECK (norm_pre_amp_db BETWEEN -12.0 AND 12.0);
