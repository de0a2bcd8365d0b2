import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryCache } from '../api/cache';
import { apiRequest } from '../api/client';
import { KEYS, storage } from '../storage';
import { envelope, fakeFetch, type Answer, type SeenRequest } from '../test/fakeFetch';
import { App } from './App';

const SERVER = 'http://127.0.0.1:22050';

class QuietSocket {
  static opened: string[] = [];
  onopen = null;
  onclose = null;
  onmessage = null;
  onerror = null;
  constructor(address: string) {
    QuietSocket.opened.push(address);
  }
  close() {}
}

beforeEach(() => {
  QuietSocket.opened = [];
  vi.stubGlobal('WebSocket', QuietSocket);
  window.history.replaceState(null, '', '/');
  delete document.documentElement.dataset.theme;
});
afterEach(() => vi.unstubAllGlobals());

// A server with accounts: `owner` is the only user once set up.
function accountsServer(options: { owner?: { username: string; password: string }; weak?: string[] } = {}) {
  let owner = options.owner;
  const routes: Record<string, (r: SeenRequest) => Answer> = {
    'POST /api/v1/auth/login': (r) => {
      const { username, password } = r.body as { username: string; password: string };
      if (!owner) return { status: 409, body: envelope('auth.setup_required', 'Set up the owner first') };
      if (username !== owner.username || password !== owner.password)
        return { status: 401, body: envelope('auth.invalid_credentials', 'Invalid username or password') };
      return { body: { token: `tok-${username}`, user: { username } } };
    },
    'POST /api/v1/auth/setup': (r) => {
      const body = r.body as { username: string; password: string };
      if (options.weak?.includes(body.password)) return { status: 400, body: envelope('auth.password_too_weak', 'weak') };
      owner = body;
      return { body: { token: `tok-${body.username}`, user: { username: body.username } } };
    },
    'GET /api/v1/auth/session': (r) =>
      owner && r.headers.get('Authorization') === `Bearer tok-${owner.username}`
        ? { body: { user: { username: owner.username } } }
        : { status: 401, body: envelope('auth.token_revoked', 'revoked') },
    'POST /api/v1/auth/logout': () => ({ status: 204 }),
  };
  return fakeFetch((r) => routes[`${r.method} ${r.path}`]?.(r) ?? { status: 404, body: envelope('not_found.route') });
}

function renderApp() {
  const cache = createQueryCache();
  render(<App cache={cache} />);
  return cache;
}

function submit(server: string, username: string, password: string) {
  fireEvent.change(screen.getByLabelText('Server address'), { target: { value: server } });
  fireEvent.change(screen.getByLabelText('Username'), { target: { value: username } });
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: password } });
  fireEvent.click(screen.getByRole('button', { name: /Sign in|Create owner/ }));
}

describe('sign-in', () => {
  it('on a fresh server the first sign-in creates the owner with exactly those values and signs in', async () => {
    const { seen } = accountsServer();
    renderApp();
    submit('127.0.0.1:22050/', 'ana', 'a long passphrase');
    await screen.findByText('Signed in as ana');
    const calls = seen.map((r) => `${r.method} ${r.path}`);
    expect(calls.slice(0, 2)).toEqual(['POST /api/v1/auth/login', 'POST /api/v1/auth/setup']);
    expect(seen[0].body).toEqual({ username: 'ana', password: 'a long passphrase', clientAgent: 'corvantique-client', audience: 'native' });
    expect(seen[1].body).toEqual({ username: 'ana', password: 'a long passphrase' });
    expect(seen[0].headers.get('Authorization')).toBeNull();
    expect(storage.server()).toBe(SERVER);
    expect(storage.token()).toBe('tok-ana');
    // the event channel opens for the stored address and token (once the
    // zone the page follows is known)
    await waitFor(() => expect(QuietSocket.opened[0]).toMatch(/^ws:\/\/127\.0\.0\.1:22050\/api\/v1\/ws\?token=tok-ana&topics=/));
  });

  it('a refused owner password switches to the set-up texts; the next submission tries the login first', async () => {
    const { seen } = accountsServer({ weak: ['123'] });
    renderApp();
    submit(SERVER, 'ana', '123');
    await screen.findByText('The password is too short or too simple.');
    expect(screen.getByRole('heading', { name: 'Create the first owner' })).toBeTruthy();
    expect(screen.getByText('This server has no owner yet - choose a name and a password.')).toBeTruthy();
    expect((screen.getByLabelText('Password') as HTMLInputElement).autocomplete).toBe('new-password');
    seen.length = 0;
    submit(SERVER, 'ana', 'better passphrase');
    await screen.findByText('Signed in as ana');
    expect(seen.map((r) => r.path).slice(0, 2)).toEqual(['/api/v1/auth/login', '/api/v1/auth/setup']);
  });

  it.each([
    { mode: 'desktop', bridge: true, want: 'http://127.0.0.1:22050' },
    { mode: 'browser', bridge: false, want: '' },
  ])('with no stored address the $mode sign-in page proposes $want', ({ bridge, want }) => {
    if (bridge) window.__CORVANTIQUE_SHELL__ = { invoke: vi.fn(async () => null) };
    try {
      renderApp();
      expect((screen.getByLabelText('Server address') as HTMLInputElement).value).toBe(want);
    } finally {
      delete window.__CORVANTIQUE_SHELL__;
    }
  });

  it('a wrong password shows its text and stays signed out', async () => {
    accountsServer({ owner: { username: 'ana', password: 'right' } });
    renderApp();
    submit(SERVER, 'ana', 'wrong');
    expect((await screen.findByRole('alert')).textContent).toBe('Wrong username or password.');
    expect(storage.token()).toBeUndefined();
  });

  it('an address that does not parse is refused before any request', async () => {
    const { fn } = accountsServer();
    renderApp();
    submit('ftp://nas', 'ana', 'pw');
    expect((await screen.findByRole('alert')).textContent).toBe('This does not look like a server address.');
    expect(fn).not.toHaveBeenCalled();
    expect(storage.server()).toBeUndefined();
  });

  it('a server that does not answer is reported as unreachable', async () => {
    fakeFetch(() => {
      throw new TypeError('Failed to fetch');
    });
    renderApp();
    submit(SERVER, 'ana', 'pw');
    expect((await screen.findByRole('alert')).textContent).toBe(
      'The server is not answering. Check the address and that the server is running.',
    );
  });
});

describe('stored sessions', () => {
  it('a stored token the server accepts signs in through the splash', async () => {
    accountsServer({ owner: { username: 'ana', password: 'pw' } });
    storage.setServer(SERVER);
    storage.setToken('tok-ana');
    renderApp();
    expect(screen.getByText('Loading…')).toBeTruthy();
    await screen.findByText('Signed in as ana');
  });

  it('a stored token the server refuses ends signed out, without a message and without the token', async () => {
    accountsServer({ owner: { username: 'ana', password: 'pw' } });
    storage.setServer(SERVER);
    storage.setToken('tok-old');
    renderApp();
    await screen.findByRole('heading', { name: 'Sign in' });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(storage.token()).toBeUndefined();
    expect((screen.getByLabelText('Server address') as HTMLInputElement).value).toBe(SERVER);
  });

  it('auth.token_expired on any request returns to sign-in and forgets the zone and show-missing', async () => {
    accountsServer({ owner: { username: 'ana', password: 'pw' } });
    storage.setServer(SERVER);
    storage.setToken('tok-ana');
    storage.setZone('kitchen');
    storage.setShowMissing(true);
    const cache = renderApp();
    await screen.findByText('Signed in as ana');
    cache.setQueryData(['library', 'albums', null, false], { pages: [] });
    fakeFetch(() => ({ status: 401, body: envelope('auth.token_expired', 'expired') }));
    await act(async () => {
      await apiRequest('GET', '/library/albums').catch(() => {});
    });
    await screen.findByRole('heading', { name: 'Sign in' });
    expect(window.localStorage.getItem(KEYS.zone)).toBeNull();
    expect(window.localStorage.getItem(KEYS.showMissing)).toBeNull();
    expect(storage.token()).toBeUndefined();
    expect(cache.getQueryCache().getAll()).toHaveLength(0);
  });

  it('sign-out ends the session even when the logout request fails', async () => {
    const { seen } = accountsServer({ owner: { username: 'ana', password: 'pw' } });
    storage.setServer(SERVER);
    storage.setToken('tok-ana');
    renderApp();
    await screen.findByText('Signed in as ana');
    fakeFetch((r) => {
      seen.push(r);
      return { status: 500, body: envelope('internal.runtime') };
    });
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByRole('heading', { name: 'Sign in' });
    // The player's own reads may still come in after it, so it is found by its path.
    const logout = seen.find((r) => r.path === '/api/v1/auth/logout')!;
    expect(`${logout.method} ${logout.path}`).toBe('POST /api/v1/auth/logout');
    expect(logout.headers.get('Authorization')).toBe('Bearer tok-ana');
    expect(storage.token()).toBeUndefined();
  });
});

describe('shell', () => {
  async function signedIn(path = '/') {
    accountsServer({ owner: { username: 'ana', password: 'pw' } });
    storage.setServer(SERVER);
    storage.setToken('tok-ana');
    window.history.replaceState(null, '', path);
    renderApp();
    await screen.findByText('Signed in as ana');
  }

  it('an unknown path lands on the albums and going back skips it', async () => {
    window.history.replaceState(null, '', '/settings');
    window.history.pushState(null, '', '/library/albumz/x');
    const depth = window.history.length;
    await signedIn('/library/albumz/x');
    await waitFor(() => expect(window.location.pathname).toBe('/library/albums'));
    expect(window.history.length).toBe(depth);
    await act(async () => {
      window.history.back();
      await new Promise((ok) => window.addEventListener('popstate', ok, { once: true }));
    });
    expect(window.location.pathname).toBe('/settings');
  });

  it('the search form sends the text URI-encoded and untrimmed', async () => {
    await signedIn();
    const field = screen.getByPlaceholderText('Artist, album or track');
    fireEvent.change(field, { target: { value: ' a b&c' } });
    fireEvent.submit(field.closest('form')!);
    await waitFor(() => expect(window.location.pathname + window.location.search).toBe('/search?q=%20a%20b%26c'));
  });

  it('navigation marks the link under the current path; home only on exactly /', async () => {
    await signedIn('/library/albums/al1');
    const active = () => [...document.querySelectorAll('.sidebar a.active')].map((a) => a.textContent);
    await waitFor(() => expect(active()).toEqual(['Albums']));
    fireEvent.click(screen.getByRole('link', { name: /Home/ }));
    await waitFor(() => expect(active()).toEqual(['Home']));
  });

  it('the connection badge and the server address show in the footer', async () => {
    await signedIn();
    expect(screen.getByText('No connection to the server')).toBeTruthy();
    expect(screen.getByText(SERVER)).toBeTruthy();
  });

  it('the theme chosen in the settings is put on the root element and stored', async () => {
    await signedIn('/settings');
    expect(document.documentElement.dataset.theme).toBe('dark');
    fireEvent.click(await screen.findByRole('button', { name: 'Jade' }));
    expect(document.documentElement.dataset.theme).toBe('jade');
    expect(window.localStorage.getItem(KEYS.theme)).toBe('jade');
  });

  it('a language chosen in the settings is stored and put on the document', async () => {
    await signedIn('/settings');
    // Each language is offered by its own name, in its own language.
    const russian = await screen.findByRole('button', { name: 'Русский' });
    expect(russian.lang).toBe('ru');
    expect(screen.getByRole('button', { name: 'हिन्दी' }).lang).toBe('hi');
    fireEvent.click(russian);
    expect(document.documentElement.lang).toBe('ru');
    expect(window.localStorage.getItem(KEYS.language)).toBe('ru');
  });
});

describe('pseudo-locale', () => {
  it('the page query key pseudo=1 turns it on from the start, and it is never stored', () => {
    fakeFetch(() => ({ status: 404 }));
    window.history.replaceState(null, '', '/?pseudo=1');
    renderApp();
    expect(screen.getByRole('heading').textContent).toBe('⟪SSïǥñ ïñ···⟫');
    expect(window.localStorage.getItem(KEYS.language)).toBeNull();
  });
});
