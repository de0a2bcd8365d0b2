import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Heart, Star } from 'lucide-react';
import { useState } from 'react';
import { changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';

export function useAnnotation(kind: string, id: string) {
  const q = useQuery({ ...reads.annotation(kind, id), retry: false });
  return q.data ?? {};
}

export function FavoriteButton({ kind, id }: { kind: string; id: string }) {
  const { t } = useI18n();
  const cache = useQueryClient();
  const { favorited } = useAnnotation(kind, id);
  const m = useMutation({
    mutationFn: () => (favorited ? changes.unfavorite(cache, kind, id) : changes.favorite(cache, kind, id)),
  });
  return (
    <button
      type="button"
      className="favorite"
      aria-pressed={favorited === true}
      aria-label={t(favorited ? 'context.unfavorite' : 'context.favorite')}
      disabled={m.isPending}
      onClick={() => m.mutate()}
    >
      <Heart aria-hidden="true" fill={favorited ? 'currentColor' : 'none'} />
    </button>
  );
}

export function RatingStars({ kind, id }: { kind: string; id: string }) {
  const { t } = useI18n();
  const cache = useQueryClient();
  const current = useAnnotation(kind, id).rating ?? 0;
  const [preview, setPreview] = useState<number | null>(null);
  const m = useMutation({
    mutationFn: (n: number) => (n === current ? changes.clearRating(cache, kind, id) : changes.rate(cache, kind, id, n)),
  });
  const shown = preview ?? current;
  return (
    <div className="rating" role="group" aria-label={t('rating.label')} onMouseLeave={() => setPreview(null)}>
      {[1, 2, 3, 4, 5].map((n) => (
        <button
          key={n}
          type="button"
          aria-label={t('rating.set', { value: n })}
          aria-pressed={n <= current}
          className={n <= shown ? 'star on' : 'star'}
          onMouseEnter={() => setPreview(n)}
          onFocus={() => setPreview(n)}
          onBlur={() => setPreview(null)}
          disabled={m.isPending}
          onClick={() => m.mutate(n)}
        >
          <Star aria-hidden="true" fill={n <= shown ? 'currentColor' : 'none'} />
        </button>
      ))}
    </div>
  );
}
