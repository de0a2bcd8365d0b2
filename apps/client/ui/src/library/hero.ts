// Hero candidates: the items with a cover, or all of them when none has one.
export function heroCandidates<T extends { cover?: unknown }>(items: readonly T[]): T[] {
  const withCover = items.filter((i) => i.cover);
  return withCover.length > 0 ? withCover : [...items];
}

// A random index other than `previous` when there is a choice.
export function nextHeroIndex(count: number, previous: number | undefined, random = Math.random): number {
  if (count <= 1) return 0;
  if (previous === undefined) return Math.floor(random() * count);
  const step = 1 + Math.floor(random() * (count - 1));
  return (previous + step) % count;
}
