import { describe, expect, it, vi } from 'vitest';
import { createMediaTokens, type MediaTokenDeps } from './mediaTokens';

// A signed-looking token whose claims say it lives `lifetime` seconds.
function jwt(n: number, lifetime = 120, iat = 1_700_000_000) {
  const b64 = (o: object) => btoa(JSON.stringify(o)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
  return `${b64({ alg: 'HS256' })}.${b64({ iat, exp: iat + lifetime, n, scope: 'media' })}.sig${n}`;
}

function setup(options: { expiresAt?: (token: string) => string; lifetime?: number; base?: string | undefined } = {}) {
  let clock = 5_000_000;
  let issued = 0;
  const pending: Array<() => void> = [];
  let hold = false;
  const issue = vi.fn(async () => {
    issued += 1;
    const token = jwt(issued, options.lifetime);
    if (hold) await new Promise<void>((ok) => pending.push(ok));
    return { token, expiresAt: options.expiresAt ? options.expiresAt(token) : new Date(clock + 120_000).toISOString() };
  });
  const deps: MediaTokenDeps = {
    issue,
    base: () => ('base' in options ? options.base : 'http://127.0.0.1:22050'),
    now: () => clock,
  };
  return {
    tokens: createMediaTokens(deps),
    issue,
    advance: (ms: number) => {
      clock += ms;
    },
    holdIssues: () => {
      hold = true;
    },
    release: () => pending.splice(0).forEach((ok) => ok()),
  };
}

describe('renewal', () => {
  it('a token is kept until 30 s before its lifetime ends, then renewed', async () => {
    const s = setup();
    const first = await s.tokens.token();
    s.advance(120_000 - 30_000 - 1);
    expect(s.tokens.needsRefresh()).toBe(false);
    expect(await s.tokens.token()).toBe(first);
    s.advance(1);
    expect(s.tokens.needsRefresh()).toBe(true);
    const second = await s.tokens.token();
    expect(second).not.toBe(first);
    expect(s.issue).toHaveBeenCalledTimes(2);
  });

  it.each([
    { name: 'server clock an hour ahead', skew: 3_600_000 },
    { name: 'server clock an hour behind', skew: -3_600_000 },
  ])('expiry follows the local arrival time, not expiresAt: $name', async ({ skew }) => {
    let now = 0;
    const s = setup({ expiresAt: () => new Date(now + skew + 120_000).toISOString() });
    now = 5_000_000;
    const first = await s.tokens.token();
    s.advance(60_000);
    expect(await s.tokens.token()).toBe(first);
    s.advance(30_000);
    expect(await s.tokens.token()).not.toBe(first);
    expect(s.issue).toHaveBeenCalledTimes(2);
  });

  it('an expiresAt that does not parse counts as unknown: a new token at every use', async () => {
    const s = setup({ expiresAt: () => 'soon' });
    await s.tokens.token();
    await s.tokens.token();
    expect(s.tokens.needsRefresh()).toBe(true);
    expect(s.issue).toHaveBeenCalledTimes(2);
  });

  it('force always issues', async () => {
    const s = setup();
    const a = await s.tokens.token();
    const b = await s.tokens.token(true);
    expect(b).not.toBe(a);
  });
});

describe('one issue request at a time', () => {
  it('two players asking at once with an expired token share one request and one token', async () => {
    const s = setup();
    s.holdIssues();
    const a = s.tokens.url('t1');
    const b = s.tokens.url('t2');
    await Promise.resolve();
    s.release();
    const [ua, ub] = await Promise.all([a, b]);
    expect(s.issue).toHaveBeenCalledTimes(1);
    expect(new URL(ua!).searchParams.get('mt')).toBe(new URL(ub!).searchParams.get('mt'));
  });

  it('a token in flight at sign-out is handed to its callers but not kept', async () => {
    const s = setup();
    s.holdIssues();
    const waiting = s.tokens.token();
    await Promise.resolve();
    s.tokens.reset();
    s.release();
    expect(await waiting).toBe(jwt(1));
    expect(s.tokens.needsRefresh()).toBe(true);
  });

  it('a failed issue reaches the callers and frees the slot', async () => {
    const s = setup();
    s.issue.mockRejectedValueOnce(new Error('down'));
    await expect(s.tokens.token()).rejects.toThrow('down');
    await expect(s.tokens.token()).resolves.toBe(jwt(1));
    expect(s.issue).toHaveBeenCalledTimes(2);
  });
});

describe('addresses', () => {
  it('track address: encoded id, mt first, then every quality key with a value', async () => {
    const s = setup();
    const url = await s.tokens.url('tr_a/b', { mode: 'transcode', format: 'opus', dsd: undefined, sampleRate: null, maxBitrate: 192 });
    const parsed = new URL(url!);
    expect(parsed.pathname).toBe('/api/v1/tracks/tr_a%2Fb/stream');
    expect([...parsed.searchParams.keys()]).toEqual(['mt', 'mode', 'format', 'maxBitrate']);
    expect(parsed.searchParams.get('maxBitrate')).toBe('192');
  });

  it('renew replaces mt with a new token and keeps the rest', async () => {
    const s = setup();
    const url = (await s.tokens.url('t1', { mode: 'original' }))!;
    const renewed = (await s.tokens.renew(url))!;
    const before = new URL(url);
    const after = new URL(renewed);
    expect(after.searchParams.get('mt')).not.toBe(before.searchParams.get('mt'));
    expect(after.searchParams.get('mode')).toBe('original');
    expect(after.pathname).toBe(before.pathname);
  });

  it('radio address carries mt', async () => {
    const s = setup();
    const url = new URL((await s.tokens.radioUrl('9617a958-0601-11e8-ae97-52543be04c81'))!);
    expect(url.pathname).toBe('/api/v1/radio/9617a958-0601-11e8-ae97-52543be04c81/stream');
    expect(url.searchParams.get('mt')).toBe(jwt(1));
  });

  it('no server set: no address and no token request', async () => {
    const s = setup({ base: undefined });
    expect(await s.tokens.url('t1')).toBeUndefined();
    expect(await s.tokens.radioUrl('s1')).toBeUndefined();
    expect(await s.tokens.renew('http://x/api/v1/tracks/t/stream?mt=a')).toBeUndefined();
    expect(s.issue).not.toHaveBeenCalled();
  });
});
