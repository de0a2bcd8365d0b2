import { QueryObserver } from '@tanstack/react-query';
import { describe, expect, it } from 'vitest';
import { createQueryCache, staleEverything, stalePrefix, staleRead } from './cache';

// A read whose answers the test hands out one by one, so a change can land
// while a fetch is on its way.
function heldRead() {
  const cache = createQueryCache();
  const answers: Array<(value: string) => void> = [];
  const key = ['zones', 'local', 'queue'];
  const observer = new QueryObserver(cache, {
    queryKey: key,
    queryFn: () => new Promise<string>((resolve) => answers.push(resolve)),
    retry: false,
  });
  const seen: Array<string | undefined> = [];
  const unsubscribe = observer.subscribe((result) => seen.push(result.data));
  const settle = () => new Promise((ok) => setTimeout(ok, 0));
  return { cache, key, answers, observer, seen, unsubscribe, settle };
}

describe('a read marked stale while a fetch of it is on its way', () => {
  const marks = [
    { name: 'the read by its key', mark: staleRead },
    { name: 'the reads under a prefix', mark: (cache: ReturnType<typeof createQueryCache>) => stalePrefix(cache, ['zones']) },
    { name: 'every read', mark: staleEverything },
  ];

  it.each(marks)('first fetch: $name is fetched again and the older answer is never kept', async ({ mark }) => {
    const h = heldRead();
    await h.settle();
    expect(h.answers).toHaveLength(1);
    void mark(h.cache, h.key);
    await h.settle();
    expect(h.answers).toHaveLength(2);
    // The first answer, from before the change, arrives late.
    h.answers[0]('before');
    h.answers[1]('after');
    await h.settle();
    expect(h.observer.getCurrentResult().data).toBe('after');
    expect(h.seen).not.toContain('before');
    h.unsubscribe();
  });

  it('a read with data keeps it while it is fetched again, then shows the new answer', async () => {
    const h = heldRead();
    await h.settle();
    h.answers[0]('one');
    await h.settle();
    void staleRead(h.cache, h.key);
    await h.settle();
    expect(h.observer.getCurrentResult().data).toBe('one');
    expect(h.answers).toHaveLength(2);
    h.answers[1]('two');
    await h.settle();
    expect(h.observer.getCurrentResult().data).toBe('two');
    h.unsubscribe();
  });

  it('a read nobody watches is only marked, not fetched', async () => {
    const h = heldRead();
    await h.settle();
    h.answers[0]('one');
    await h.settle();
    h.unsubscribe();
    void staleRead(h.cache, h.key);
    await h.settle();
    expect(h.answers).toHaveLength(1);
    expect(h.cache.getQueryState(h.key)?.isInvalidated).toBe(true);
  });
});
