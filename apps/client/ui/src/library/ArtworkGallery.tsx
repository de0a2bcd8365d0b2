import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { changes, reads } from '../api/calls';
import { useI18n } from '../i18n/I18nProvider';
import { useDialogFocus } from '../shell/dialogFocus';
import { Cover } from './Cover';
import type { CoverImage, GalleryImage } from '../api/types/library';
import './artwork.css';

type Owner = 'album' | 'artist';

// The ids with the one at `from` taken out and put in at `to`; null when
// nothing would change.
export function moveTo(ids: readonly string[], from: number, to: number): string[] | null {
  if (from === to || from < 0 || to < 0 || from >= ids.length || to >= ids.length) return null;
  const next = [...ids];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

// The full-size picture lives at the same address with size=original.
export function originalAddress(url: string): string {
  const [path, query = ''] = url.split('?', 2);
  const params = new URLSearchParams(query);
  params.set('size', 'original');
  return `${path}?${params.toString()}`;
}

function RoleBadges({ image }: { image: CoverImage }) {
  const { t } = useI18n();
  return (
    <span className="artwork-badges">
      {image.role ? <span className="badge">{t(`role.${image.role}`)}</span> : null}
      {image.source ? <span className="badge">{t(`source.${image.source}`)}</span> : null}
    </span>
  );
}

export function Lightbox({
  images,
  index,
  onStep,
  onClose,
}: {
  images: GalleryImage[];
  index: number;
  onStep: (index: number) => void;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const total = images.length;
  const image = images[index];
  const step = (by: number) => onStep((index + by + total) % total);
  const dialog = useRef<HTMLDivElement>(null);
  useDialogFocus(dialog, onClose, dialog);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === 'ArrowLeft') onStep((index - 1 + total) % total);
      else if (e.key === 'ArrowRight') onStep((index + 1) % total);
      else return;
      e.preventDefault();
    };
    document.addEventListener('keydown', key);
    return () => document.removeEventListener('keydown', key);
  }, [index, total, onStep]);
  if (!image) return null;
  return createPortal(
    <div className="modal-backdrop lightbox" data-testid="lightbox-backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={dialog} className="lightbox-frame" role="dialog" aria-modal="true" aria-label={t('artwork.heading')} tabIndex={-1}>
        <Cover cover={{ ...image, url: originalAddress(image.url) }} size="full" />
        <p className="lightbox-caption">
          <span>{t('artwork.counter', { index: index + 1, total })}</span> <RoleBadges image={image} />
        </p>
        <div className="actions">
          <button type="button" onClick={() => step(-1)}>
            {t('artwork.prev')}
          </button>
          <button type="button" onClick={() => step(1)}>
            {t('artwork.next')}
          </button>
          <button type="button" onClick={onClose}>
            {t('artwork.close')}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

// All pictures of an album or artist, in their display order; the first is
// the cover. Shown only when there is more than one.
export function ArtworkGallery({ kind, id }: { kind: Owner; id: string }) {
  const { t, errorMessage } = useI18n();
  const cache = useQueryClient();
  const q = useQuery(reads.ownerImages(kind, id));
  const served = q.data ?? [];
  // The order shown while a new one is on its way; the server's answer
  // (or the next read after a failure) replaces it.
  const [pending, setPending] = useState<string[] | null>(null);
  const byId = new Map(served.map((image) => [image.id, image]));
  const images = pending ? pending.map((imageId) => byId.get(imageId)).filter((x): x is GalleryImage => !!x) : served;
  const [dragged, setDragged] = useState<number | null>(null);
  const [open, setOpen] = useState<number | null>(null);
  const tiles = useRef<(HTMLButtonElement | null)[]>([]);
  const opener = useRef<number | null>(null);

  const order = useMutation({
    mutationFn: (ids: string[]) => changes.orderImages(cache, kind, id, ids),
    onSettled: () => setPending(null),
  });
  const reset = useMutation({ mutationFn: () => changes.resetImageOrder(cache, kind, id) });
  const remove = useMutation({ mutationFn: (imageId: string) => changes.removeImage(cache, kind, id, imageId) });

  if (images.length <= 1) return null;

  const drop = (to: number) => {
    if (dragged === null) return;
    const next = moveTo(
      images.map((image) => image.id),
      dragged,
      to,
    );
    setDragged(null);
    if (!next) return;
    setPending(next);
    order.mutate(next);
  };
  const close = () => {
    const back = opener.current;
    setOpen(null);
    if (back !== null) tiles.current[back]?.focus();
  };
  const error = order.error ?? reset.error ?? remove.error;

  return (
    <section className="artwork">
      <h2>{t('artwork.heading')}</h2>
      <p className="hint">{t('artwork.reorder')}</p>
      <div className="actions">
        <button type="button" disabled={reset.isPending} onClick={() => reset.mutate()}>
          {t('artwork.orderReset')}
        </button>
      </div>
      <ul className="artwork-tiles">
        {images.map((image, i) => (
          <li
            key={image.id}
            className={dragged === i ? 'artwork-tile dragging' : 'artwork-tile'}
            data-testid="artwork-tile"
            data-image-id={image.id}
            draggable
            onDragStart={(e) => {
              setDragged(i);
              e.dataTransfer?.setData('text/plain', image.id);
            }}
            onDragEnd={() => setDragged(null)}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              drop(i);
            }}
          >
            <button
              ref={(el) => {
                tiles.current[i] = el;
              }}
              type="button"
              className="artwork-open"
              aria-label={t('artwork.open')}
              onClick={() => {
                opener.current = i;
                setOpen(i);
              }}
            >
              <Cover cover={image} size="card" />
            </button>
            <RoleBadges image={image} />
            {image.source === 'upload' ? (
              <button type="button" disabled={remove.isPending} onClick={() => remove.mutate(image.id)}>
                {t('artwork.delete')}
              </button>
            ) : null}
          </li>
        ))}
      </ul>
      {error ? <p role="alert">{errorMessage(error)}</p> : null}
      {open !== null ? <Lightbox images={images} index={Math.min(open, images.length - 1)} onStep={setOpen} onClose={close} /> : null}
    </section>
  );
}
