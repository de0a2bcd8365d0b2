// The radio directory's answers: a station (the page, the player and the
// favorites all hold it), a page of them, and a tag or a country.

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

// A tag or a country with its number of stations.
export interface RadioFacet {
  name: string;
  stationCount: number;
}

export interface StationPage {
  stations: Station[];
  total: number;
  partial: boolean;
  nextOffset: number | null;
}
