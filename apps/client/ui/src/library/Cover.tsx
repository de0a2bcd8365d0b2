import { useEffect, useState } from 'react';
import { apiBlob } from '../api/client';
import { useSession } from '../session/SessionProvider';
import { onSignOut } from '../session/signOutHooks';
import logo from '../assets/logo.png';
import { CoverCache, coverAddress } from './coverCache';
import type { CoverImage } from '../api/types/library';

export const coverCache = new CoverCache({
  fetchBlob: (address) => apiBlob(address),
  createUrl: (blob) => URL.createObjectURL(blob),
  revokeUrl: (href) => URL.revokeObjectURL(href),
});
onSignOut('covers', () => coverCache.releaseAll());

export type CoverSize = 'row' | 'card' | 'hero' | 'nowPlaying' | 'full';

// While the image is on its way only the dominant colour shows; an item with
// no cover at all shows the app's own artwork.
export function Cover({ cover, size = 'card', alt = '' }: { cover?: CoverImage | null; size?: CoverSize; alt?: string }) {
  const { server } = useSession();
  const address = coverAddress(server, cover?.url);
  const [href, setHref] = useState<string | undefined>();
  useEffect(() => {
    setHref(undefined);
    if (!address) return;
    let live = true;
    void coverCache.acquire(address).then((h) => {
      if (live) setHref(h);
    });
    return () => {
      live = false;
      coverCache.release(address);
    };
  }, [address]);
  const ratio = size === 'nowPlaying' && cover?.width && cover?.height ? (cover.width / cover.height).toFixed(4) : undefined;
  if (!cover) {
    return (
      <div className={`cover cover-${size} cover-none`} data-aspect={ratio}>
        <img src={logo} alt={alt} />
      </div>
    );
  }
  return (
    <div className={`cover cover-${size}`} style={{ background: cover.dominantColor ?? undefined }} data-aspect={ratio} data-testid="cover">
      {href ? <img src={href} alt={alt} /> : null}
    </div>
  );
}
