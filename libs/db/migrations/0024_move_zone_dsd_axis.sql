-- The DSD choice belongs to the output, not to the zone: each zone's choice
-- becomes the default settings (device '') of every endpoint bound to it. An
-- endpoint that already has default settings keeps them; a zone without
-- endpoints loses its choice.
INSERT INTO output_settings (endpoint_id, device, dsd_mode, is_active, updated_at)
    SELECT ze.endpoint_id, '', q.dsd_mode, 0, q.updated_at
      FROM zone_quality q
      JOIN zone_endpoints ze ON ze.zone_id = q.zone_id
     WHERE q.dsd_mode IS NOT NULL
    ON CONFLICT(endpoint_id, device) DO NOTHING;
