// Media tokens for stream addresses, one cache per UI. Expiry is judged from
// the local time the token arrived plus the lifetime the token itself states
// (its exp minus iat), so a skewed local clock neither renews on every tick
// nor keeps an expired token. Only a token whose claims cannot be read falls
// back to the server's expiresAt against the local clock.

export const RENEW_BEFORE_MS = 30_000;

export interface MediaTokenDeps {
  issue: () => Promise<{ token: string; expiresAt: string }>;
  base: () => string | undefined;
  now: () => number;
}

export type Quality = Record<string, string | number | boolean | null | undefined>;

export interface MediaTokens {
  token(force?: boolean): Promise<string>;
  needsRefresh(): boolean;
  url(trackId: string, quality?: Quality, force?: boolean): Promise<string | undefined>;
  renew(streamUrl: string): Promise<string | undefined>;
  radioUrl(stationUuid: string, force?: boolean): Promise<string | undefined>;
  reset(): void;
}

function decodeSegment(segment: string): unknown {
  const b64 = segment.replace(/-/g, '+').replace(/_/g, '/');
  const padded = b64 + '='.repeat((4 - (b64.length % 4)) % 4);
  return JSON.parse(atob(padded));
}

// Lifetime in ms from the token's own iat and exp, when they are readable.
export function tokenLifetimeMs(token: string): number | undefined {
  const parts = token.split('.');
  if (parts.length !== 3) return undefined;
  try {
    const claims = decodeSegment(parts[1]) as { iat?: unknown; exp?: unknown };
    if (typeof claims.iat !== 'number' || typeof claims.exp !== 'number' || claims.exp <= claims.iat) return undefined;
    return (claims.exp - claims.iat) * 1000;
  } catch {
    return undefined;
  }
}

export function createMediaTokens(deps: MediaTokenDeps): MediaTokens {
  let current: string | undefined;
  let expiry = 0;
  let inFlight: Promise<string> | undefined;
  let generation = 0;

  const needsRefresh = () => current === undefined || expiry === 0 || deps.now() >= expiry - RENEW_BEFORE_MS;

  const issue = (): Promise<string> => {
    if (inFlight) return inFlight;
    const asked = generation;
    const request = deps
      .issue()
      .then((answer) => {
        if (asked === generation) {
          current = answer.token;
          const lifetime = tokenLifetimeMs(answer.token);
          const stated = Date.parse(answer.expiresAt);
          if (Number.isNaN(stated)) expiry = 0;
          else expiry = lifetime !== undefined ? deps.now() + lifetime : stated;
        }
        return answer.token;
      })
      .finally(() => {
        if (inFlight === request) inFlight = undefined;
      });
    inFlight = request;
    return request;
  };

  const token = async (force = false) => (force || needsRefresh() ? issue() : (current as string));

  const withToken = (address: string, mt: string, quality?: Quality) => {
    const params = new URLSearchParams();
    params.set('mt', mt);
    for (const [key, value] of Object.entries(quality ?? {})) {
      if (value !== undefined && value !== null && value !== '') params.set(key, String(value));
    }
    return `${address}?${params.toString()}`;
  };

  return {
    token,
    needsRefresh,
    async url(trackId, quality, force = false) {
      const base = deps.base();
      if (!base) return undefined;
      return withToken(`${base}/api/v1/tracks/${encodeURIComponent(trackId)}/stream`, await token(force), quality);
    },
    async renew(streamUrl) {
      if (!deps.base()) return undefined;
      const fresh = await issue();
      const url = new URL(streamUrl);
      url.searchParams.set('mt', fresh);
      return url.toString();
    },
    async radioUrl(stationUuid, force = false) {
      const base = deps.base();
      if (!base) return undefined;
      return withToken(`${base}/api/v1/radio/${encodeURIComponent(stationUuid)}/stream`, await token(force));
    },
    reset() {
      current = undefined;
      expiry = 0;
      generation += 1;
      // A request still running belongs to the signed-out user: later callers
      // must not share it.
      inFlight = undefined;
    },
  };
}
