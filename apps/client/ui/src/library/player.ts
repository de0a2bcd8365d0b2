import { useQueryClient } from '@tanstack/react-query';
import { changes } from '../api/calls';
import { storage } from '../storage';

// The calls the library screens make of the player: play now, play next and
// add to the end of the selected zone's queue.
export function usePlayer() {
  const cache = useQueryClient();
  const zone = storage.zone();
  const enqueue = (trackIds: string[], position: 'now' | 'next' | 'end') =>
    changes.enqueue(cache, zone, { trackIds, position });
  return {
    playNow: (trackIds: string[]) => enqueue(trackIds, 'now'),
    playNext: (trackIds: string[]) => enqueue(trackIds, 'next'),
    addToEnd: (trackIds: string[]) => enqueue(trackIds, 'end'),
  };
}
