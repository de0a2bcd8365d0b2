// Cover images fetched once per address while in use; up to LIMIT unused
// ones are kept so scrolling back does not fetch them again.

export interface CoverEntry {
  href?: string;
  loading?: Promise<string | undefined>;
  refs: number;
}

export interface CoverCacheDeps {
  fetchBlob: (address: string) => Promise<Blob>;
  createUrl: (blob: Blob) => string;
  revokeUrl: (href: string) => void;
}

export const COVER_CACHE_LIMIT = 200;

export class CoverCache {
  readonly entries = new Map<string, CoverEntry>();

  constructor(
    private readonly deps: CoverCacheDeps,
    private readonly limit = COVER_CACHE_LIMIT,
  ) {}

  // The local address of the image, fetching it once; nothing on failure.
  acquire(address: string): Promise<string | undefined> {
    let entry = this.entries.get(address);
    if (!entry) {
      entry = { refs: 0 };
      this.entries.set(address, entry);
    }
    entry.refs += 1;
    this.trim();
    if (entry.href) return Promise.resolve(entry.href);
    if (!entry.loading) entry.loading = this.load(address, entry);
    return entry.loading;
  }

  release(address: string): void {
    const entry = this.entries.get(address);
    if (!entry) return;
    entry.refs = Math.max(0, entry.refs - 1);
    if (entry.refs === 0 && !entry.href && !entry.loading) this.entries.delete(address);
    else this.trim();
  }

  releaseAll(): void {
    for (const entry of this.entries.values()) if (entry.href) this.deps.revokeUrl(entry.href);
    this.entries.clear();
  }

  private async load(address: string, entry: CoverEntry): Promise<string | undefined> {
    try {
      const blob = await this.deps.fetchBlob(address);
      const href = this.deps.createUrl(blob);
      if (this.entries.get(address) !== entry) {
        this.deps.revokeUrl(href);
        return undefined;
      }
      entry.href = href;
      return href;
    } catch {
      if (this.entries.get(address) === entry) this.entries.delete(address);
      return undefined;
    } finally {
      entry.loading = undefined;
    }
  }

  private trim(): void {
    const unused = [...this.entries].filter(([, e]) => e.refs === 0);
    for (const [address, entry] of unused.slice(0, Math.max(0, unused.length - this.limit))) {
      if (entry.href) this.deps.revokeUrl(entry.href);
      this.entries.delete(address);
    }
  }
}

// The full image address: the server address followed by the cover's url.
export function coverAddress(server: string | undefined, url: unknown): string | undefined {
  if (!server || typeof url !== 'string' || url.length === 0) return undefined;
  return server.replace(/\/+$/, '') + url;
}
