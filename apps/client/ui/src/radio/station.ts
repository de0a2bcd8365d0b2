// A station as the radio directory describes it; the page, the player and
// the favorites all hold it.

export interface Station {
  stationUuid: string;
  name: string;
  favicon?: string | null;
  codec?: string | null;
  bitrate?: number | null;
  tags?: string | null;
  country?: string | null;
  homepage?: string | null;
}
