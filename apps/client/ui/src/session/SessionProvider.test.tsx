import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createQueryCache } from '../api/cache';
import { storage } from '../storage';
import { envelope, fakeFetch } from '../test/fakeFetch';
import { mediaTokens } from './mediaTokenCache';
import { SessionProvider, useSession } from './SessionProvider';
import { onSignOut } from './signOutHooks';

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__CORVANTIQUE_SHELL__;
});

function mount(options: { retryMs?: (attempt: number) => number } = {}) {
  const cache = createQueryCache();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <SessionProvider cache={cache} retryMs={options.retryMs}>
      {children}
    </SessionProvider>
  );
  return { cache, ...renderHook(() => useSession(), { wrapper }) };
}

const signedInServer = () =>
  fakeFetch((r) => {
    if (r.path === '/api/v1/auth/login') return { body: { token: 'tok-ana', user: { username: 'ana' } } };
    if (r.path === '/api/v1/media-token') return { body: { token: 'mt-1', expiresAt: '2030-01-01T00:00:00Z' } };
    if (r.path === '/api/v1/auth/logout') return { status: 204 };
    return { status: 404, body: envelope('not_found.route') };
  });

describe('desktop mode', () => {
  it('asks the client to start the local server for the address before signing in; a failure is only logged', async () => {
    const order: string[] = [];
    const invoke = vi.fn(async (command: string, args?: Record<string, unknown>) => {
      order.push(`${command} ${JSON.stringify(args)}`);
      throw 'server.start_timeout|40 s';
    });
    window.__CORVANTIQUE_SHELL__ = { invoke };
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { seen } = signedInServer();
    const { result } = mount();
    await act(() => result.current.signIn('127.0.0.1:22050', 'ana', 'pw'));
    expect(order).toEqual(['ensure_local_server {"url":"http://127.0.0.1:22050"}']);
    expect(logged).toHaveBeenCalledWith('локальный сервер не поднят:', 'server.start_timeout|40 s');
    expect(seen[0].path).toBe('/api/v1/auth/login');
    expect(result.current.status).toBe('signed-in');
  });
});

describe('changing the server', () => {
  it('keeps the user signed in and stores the normalised address; a bad address changes nothing', async () => {
    signedInServer();
    const { result } = mount();
    await act(() => result.current.signIn('http://127.0.0.1:22050', 'ana', 'pw'));
    let answer: string | undefined;
    act(() => {
      answer = result.current.rememberServer(' 192.168.1.20:22050/ ');
    });
    expect(answer).toBe('http://192.168.1.20:22050');
    expect(result.current.status).toBe('signed-in');
    expect(result.current.server).toBe('http://192.168.1.20:22050');
    expect(storage.server()).toBe('http://192.168.1.20:22050');
    expect(storage.token()).toBe('tok-ana');
    act(() => {
      answer = result.current.rememberServer('ftp://x');
    });
    expect(answer).toBeUndefined();
    expect(storage.server()).toBe('http://192.168.1.20:22050');
  });
});

describe('local sign-out', () => {
  it('empties the cache, releases covers, stops radio and forgets the media token', async () => {
    signedInServer();
    const { result, cache } = mount();
    await act(() => result.current.signIn('http://127.0.0.1:22050', 'ana', 'pw'));
    await mediaTokens.token();
    expect(mediaTokens.needsRefresh()).toBe(false);
    cache.setQueryData(['library', 'artists', false], { pages: [] });
    const covers = vi.fn();
    const radio = vi.fn();
    const offCovers = onSignOut('covers', covers);
    const offRadio = onSignOut('radio', radio);
    await act(() => result.current.signOut());
    offCovers();
    offRadio();
    expect(result.current.status).toBe('signed-out');
    expect(result.current.username).toBeUndefined();
    expect(cache.getQueryCache().getAll()).toHaveLength(0);
    expect(covers).toHaveBeenCalledTimes(1);
    expect(radio).toHaveBeenCalledTimes(1);
    expect(mediaTokens.needsRefresh()).toBe(true);
    // the address stays for the next sign-in
    expect(result.current.server).toBe('http://127.0.0.1:22050');
  });

  // Only the server's own refusal of the token ends the session; a server
  // away (not answering, or failing) keeps it and is asked again.
  it.each([
    ['a refused connection', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['a failing server', () => ({ status: 503, body: envelope('server.unavailable') })],
    ['an answer that is not JSON', () => ({ status: 502, body: '<html>bad gateway</html>' })],
  ])('a stored token survives %s at start and is checked again until the server answers', async (_name, away) => {
    let up = false;
    const { seen } = fakeFetch((r) => {
      if (!up) return away();
      if (r.path === '/api/v1/auth/session') return { body: { user: { username: 'ana' } } };
      return { status: 404, body: envelope('not_found.route') };
    });
    storage.setServer('http://127.0.0.1:22050');
    storage.setToken('tok');
    const { result } = mount({ retryMs: () => 5 });
    await waitFor(() => expect(result.current.serverAway).toBe(true));
    expect(result.current.status).toBe('checking');
    expect(storage.token()).toBe('tok');
    await waitFor(() => expect(seen.length).toBeGreaterThan(1));
    up = true;
    await waitFor(() => expect(result.current.status).toBe('signed-in'));
    expect(result.current.serverAway).toBe(false);
    expect(result.current.username).toBe('ana');
    expect(storage.token()).toBe('tok');
  });

  it.each(['auth.required', 'auth.token_expired', 'auth.token_revoked'])(
    'a stored token the server refuses with %s ends signed out with no error',
    async (code) => {
      fakeFetch(() => ({ status: 401, body: envelope(code) }));
      storage.setServer('http://127.0.0.1:22050');
      storage.setToken('tok');
      const { result } = mount({ retryMs: () => 5 });
      await waitFor(() => expect(result.current.status).toBe('signed-out'));
      expect(result.current.error).toBeUndefined();
      expect(result.current.serverAway).toBe(false);
      expect(storage.token()).toBeUndefined();
    },
  );
});
