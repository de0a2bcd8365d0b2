// Where an unknown path, and the way back from a failed screen, lead.
export const FALLBACK_PATH = '/library/albums';
