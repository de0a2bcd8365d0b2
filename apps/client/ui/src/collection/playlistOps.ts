// Playlist order changes and the export file name.

export function moveItem(ids: readonly string[], index: number, delta: -1 | 1): string[] | undefined {
  const other = index + delta;
  if (index < 0 || index >= ids.length || other < 0 || other >= ids.length) return undefined;
  const next = [...ids];
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}

export function exportFileName(name: string | null | undefined): string {
  return `${name && name.length > 0 ? name : 'playlist'}.m3u8`;
}
