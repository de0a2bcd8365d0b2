-- PCM-to-DSD conversion by DSD order (a multiple), not a clock rate: one order
-- has different clocks in the 44.1 kHz and 48 kHz families. Both NULL: off.
ALTER TABLE output_settings ADD COLUMN convert_order INTEGER;
ALTER TABLE output_settings ADD COLUMN convert_filter TEXT;
