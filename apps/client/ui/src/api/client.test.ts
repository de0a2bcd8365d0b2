import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { storage } from '../storage';
import { envelope, fakeFetch } from '../test/fakeFetch';
import { reads } from './calls';
import { ApiError, apiBlob, apiRequest, asApiError, newRequestId, onAuthFailure } from './client';
import { createQueryCache } from './cache';

const BASE = 'http://127.0.0.1:22050';

beforeEach(() => {
  storage.setServer(BASE);
  storage.setToken('tok-1');
});
afterEach(() => vi.unstubAllGlobals());

async function failureOf(promise: Promise<unknown>): Promise<ApiError> {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(ApiError);
    return error as ApiError;
  }
  throw new Error('the call did not fail');
}

describe('failed answers become ApiError by code', () => {
  const html = `<html><body>${'Bad gateway '.repeat(40)}</body></html>`;
  const cases: Array<{
    name: string;
    status: number;
    body: string | object;
    headers?: Record<string, string>;
    want: Partial<ApiError>;
  }> = [
    {
      name: 'envelope with its own request id',
      status: 404,
      body: envelope('library.album_not_found', 'The library has no such entry', { requestId: 'srv-1', details: { id: 'a' } }),
      headers: { 'X-Request-Id': 'hdr-1' },
      want: { code: 'library.album_not_found', status: 404, requestId: 'srv-1', retryable: false, details: { id: 'a' } },
    },
    {
      name: 'envelope without request id takes the header',
      status: 500,
      body: envelope('internal.busy', 'busy', { retryable: true }),
      headers: { 'X-Request-Id': 'hdr-2' },
      want: { code: 'internal.busy', status: 500, requestId: 'hdr-2', retryable: true, details: undefined },
    },
    {
      name: 'HTML error page',
      status: 502,
      body: html,
      headers: { 'X-Request-Id': 'hdr-3' },
      want: { code: 'network.bad_response', status: 502, retryable: true, message: html.slice(0, 200), requestId: 'hdr-3' },
    },
    {
      name: 'empty error body',
      status: 404,
      body: '',
      want: { code: 'network.bad_response', status: 404, retryable: false, message: 'HTTP 404' },
    },
    {
      name: 'JSON error without an envelope',
      status: 503,
      body: { oops: true },
      want: { code: 'network.bad_response', status: 503, retryable: true },
    },
    {
      name: 'envelope whose error has no code',
      status: 400,
      body: { error: { message: 'x' } },
      want: { code: 'network.bad_response', status: 400, retryable: false },
    },
  ];
  it.each(cases)('$name', async ({ status, body, headers, want }) => {
    fakeFetch(() => ({ status, body, headers }));
    const error = await failureOf(apiRequest('GET', '/library/albums/a'));
    expect(error).toMatchObject(want);
    expect(error.name).toBe('ApiError');
  });
});

describe('successful answers', () => {
  it.each([
    { name: '204', status: 204, body: '' },
    { name: '200 with an empty body', status: 200, body: '' },
  ])('$name resolves to nothing', async ({ status, body }) => {
    fakeFetch(() => ({ status, body }));
    await expect(apiRequest('DELETE', '/zones/z1')).resolves.toBeUndefined();
  });

  it('parses JSON', async () => {
    fakeFetch(() => ({ body: { items: [1, 2] } }));
    await expect(apiRequest('GET', '/library/artists')).resolves.toEqual({ items: [1, 2] });
  });

  it('a 200 that is not JSON is a bad response naming method, path and status', async () => {
    fakeFetch(() => ({ status: 200, body: 'ok', headers: { 'X-Request-Id': 'r-9' } }));
    const error = await failureOf(apiRequest('GET', '/zones'));
    expect(error).toMatchObject({ code: 'network.bad_response', status: 200, requestId: 'r-9' });
    expect(error.message).toBe('Успешный ответ на GET /zones не разобран как JSON');
  });
});

describe('requests', () => {
  it('every request carries a new request id, the bearer token, no credentials and no cache', async () => {
    const { seen } = fakeFetch(() => ({ body: {} }));
    await apiRequest('GET', '/zones');
    await apiRequest('GET', '/zones');
    await apiBlob(`${BASE}/api/v1/images/i1?size=300`);
    const ids = seen.map((r) => r.headers.get('X-Request-Id'));
    expect(new Set(ids).size).toBe(3);
    for (const r of seen) {
      expect(r.headers.get('Authorization')).toBe('Bearer tok-1');
      expect(r.credentials).toBe('omit');
    }
    expect(seen[0].cache).toBe('no-store');
    expect(seen[2].cache).toBeUndefined();
  });

  it('anonymous calls send no token; JSON bodies and binary bodies get their content type', async () => {
    const { seen } = fakeFetch(() => ({ body: {} }));
    await apiRequest('POST', '/auth/login', { anonymous: true, body: { username: 'a' } });
    await apiRequest('POST', '/library/album/a1/cover', {
      body: { ignored: true },
      binary: { bytes: new Uint8Array([1, 2, 3]), contentType: 'image/png' },
    });
    expect(seen[0].headers.get('Authorization')).toBeNull();
    expect(seen[0].headers.get('Content-Type')).toBe('application/json');
    expect(seen[0].body).toEqual({ username: 'a' });
    expect(seen[1].headers.get('Content-Type')).toBe('image/png');
    expect(seen[1].body).toBeInstanceOf(Uint8Array);
  });

  it('query members: undefined left out, others written as text', async () => {
    const { seen } = fakeFetch(() => ({ body: {} }));
    await apiRequest('GET', '/library/tracks', { query: { artistId: undefined, limit: 50, includeMissing: true, q: 'a b&c' } });
    expect(seen[0].url.search).toBe('?limit=50&includeMissing=true&q=a+b%26c');
  });

  it('with no server address nothing leaves the page', async () => {
    storage.setServer(undefined);
    const { fn } = fakeFetch(() => ({ body: {} }));
    const error = await failureOf(apiRequest('GET', '/zones'));
    expect(error).toMatchObject({ code: 'network.unreachable', retryable: true, message: 'no server address configured' });
    expect(fn).not.toHaveBeenCalled();
  });

  it('a network failure is unreachable and retryable; a cancellation passes through', async () => {
    fakeFetch(() => {
      throw new TypeError('Failed to fetch');
    });
    expect(await failureOf(apiRequest('GET', '/zones'))).toMatchObject({
      code: 'network.unreachable',
      status: 0,
      retryable: true,
      message: 'Failed to fetch',
    });
    const abort = new AbortController();
    abort.abort();
    await expect(apiRequest('GET', '/zones', { signal: abort.signal })).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('a read with show-missing off sends no includeMissing key; on, it sends true', async () => {
    const { seen } = fakeFetch(() => ({ body: { items: [], nextCursor: null } }));
    const cache = createQueryCache();
    await cache.fetchInfiniteQuery(reads.artists(false));
    await cache.fetchInfiniteQuery(reads.artists(true));
    expect(seen[0].url.searchParams.has('includeMissing')).toBe(false);
    expect(seen[0].url.searchParams.has('cursor')).toBe(false);
    expect(seen[1].url.searchParams.get('includeMissing')).toBe('true');
  });

  it('cursor pages follow nextCursor until it is absent', async () => {
    const pages: Record<string, object> = {
      '': { items: [1], nextCursor: 'c2' },
      c2: { items: [2], nextCursor: null },
    };
    const { seen } = fakeFetch((r) => ({ body: pages[r.url.searchParams.get('cursor') ?? ''] }));
    const cache = createQueryCache();
    const data = await cache.fetchInfiniteQuery({ ...reads.albums('ar1', false), pages: 3 });
    expect(data.pages.flatMap((p) => p.items)).toEqual([1, 2]);
    expect(seen).toHaveLength(2);
    expect(seen.at(-1)?.url.searchParams.get('cursor')).toBe('c2');
    expect(seen.every((r) => r.url.searchParams.get('artistId') === 'ar1' && r.url.searchParams.get('limit') === '50')).toBe(true);
  });
});

describe('authentication failures sign out through the listeners', () => {
  it.each([
    { code: 'auth.required', signsOut: true },
    { code: 'auth.token_expired', signsOut: true },
    { code: 'auth.token_revoked', signsOut: true },
    { code: 'auth.invalid_credentials', signsOut: false },
    { code: 'auth.rate_limited', signsOut: false },
    { code: 'auth.audience_mismatch', signsOut: false },
    { code: 'auth.origin_forbidden', signsOut: false },
    { code: 'auth.setup_required', signsOut: false },
  ])('$code', async ({ code, signsOut }) => {
    fakeFetch(() => ({ status: 401, body: envelope(code, 'no', { requestId: 'env-7' }) }));
    const heard: string[] = [];
    let seenBeforeCaller = false;
    const remove = onAuthFailure((c) => {
      heard.push(c);
      seenBeforeCaller = true;
    });
    const error = await failureOf(apiRequest('GET', '/library/artists')).finally(remove);
    expect(error).toMatchObject({ code, requestId: 'env-7', status: 401 });
    expect(heard).toEqual(signsOut ? [code] : []);
    expect(seenBeforeCaller).toBe(signsOut);
  });

  it('a removed listener hears nothing', async () => {
    fakeFetch(() => ({ status: 401, body: envelope('auth.required') }));
    const heard = vi.fn();
    onAuthFailure(heard)();
    await failureOf(apiRequest('GET', '/zones'));
    expect(heard).not.toHaveBeenCalled();
  });
});

describe('helpers', () => {
  it('asApiError keeps an ApiError and turns anything else into unreachable', () => {
    const own = new ApiError({ code: 'x.y', message: 'm' });
    expect(asApiError(own)).toBe(own);
    expect(asApiError(new Error('boom'))).toMatchObject({ code: 'network.unreachable', message: 'boom', retryable: true });
    expect(asApiError('text')).toMatchObject({ code: 'network.unreachable', message: 'text' });
  });

  it('request ids fall back to c-<time>-<random> without randomUUID', () => {
    vi.stubGlobal('crypto', {});
    const a = newRequestId();
    const b = newRequestId();
    expect(a).toMatch(/^c-[0-9a-z]+-[0-9a-z]{8}$/);
    expect(a).not.toBe(b);
  });
});
