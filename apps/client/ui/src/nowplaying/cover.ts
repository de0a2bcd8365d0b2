import type { CoverImage } from '../api/types/library';
import type { QueueItem } from '../api/types/queue';

// A queue item's cover is an image record; an item may carry none.
export function itemCover(item: QueueItem | null | undefined): CoverImage | null {
  const cover = item?.cover as unknown;
  return cover && typeof cover === 'object' ? (cover as CoverImage) : null;
}
