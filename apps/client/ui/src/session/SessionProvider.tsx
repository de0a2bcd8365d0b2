import type { QueryClient } from '@tanstack/react-query';
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { staleRead } from '../api/cache';
import { auth } from '../api/calls';
import { ApiError, asApiError, isAuthFailure, onAuthFailure } from '../api/client';
import { keys } from '../api/keys';
import { storage } from '../storage';
import { ensureLocalServer } from './localServer';
import { mediaTokens } from './mediaTokenCache';
import { normalizeServer } from './normalizeServer';
import { runSignOut } from './signOutHooks';

export const CLIENT_AGENT = 'corvantique-client';
export const AUDIENCE = 'native';
export const DESKTOP_DEFAULT_SERVER = 'http://127.0.0.1:22050';

export type SessionStatus = 'checking' | 'signed-in' | 'signed-out';

export interface Session {
  status: SessionStatus;
  server?: string;
  username?: string;
  setupRequired: boolean;
  // The stored token could not be checked because the server is away; it
  // is kept and the check runs again.
  serverAway: boolean;
  error?: ApiError;
  signIn: (server: string, username: string, password: string) => Promise<void>;
  signOut: () => Promise<void>;
  rememberServer: (server: string) => string | undefined;
  clearError: () => void;
}

const SessionContext = createContext<Session | null>(null);

// Waits between checks of a stored token while the server is away: 1 s,
// doubling up to 15 s.
export const sessionRetryMs = (attempt: number) => Math.min(15_000, 1000 * 2 ** attempt);

// Only the server's own refusal of the token ends a stored session.
const tokenRefused = (error: unknown) => error instanceof ApiError && (error.status === 401 || isAuthFailure(error.code));

export function SessionProvider({
  cache,
  retryMs = sessionRetryMs,
  children,
}: {
  cache: QueryClient;
  retryMs?: (attempt: number) => number;
  children: ReactNode;
}) {
  const [status, setStatus] = useState<SessionStatus>(() => (storage.token() ? 'checking' : 'signed-out'));
  const [server, setServer] = useState<string | undefined>(() => normalizeServer(storage.server() ?? ''));
  const [username, setUsername] = useState<string | undefined>();
  const [setupRequired, setSetupRequired] = useState(false);
  const [error, setError] = useState<ApiError | undefined>();
  const [serverAway, setServerAway] = useState(false);

  const localSignOut = useCallback(() => {
    setServerAway(false);
    storage.setToken(undefined);
    setUsername(undefined);
    setStatus('signed-out');
    cache.clear();
    runSignOut('covers');
    runSignOut('radio');
    mediaTokens.reset();
  }, [cache]);

  // Any request refused for authentication ends the session here.
  useEffect(
    () =>
      onAuthFailure(() => {
        storage.setZone(undefined);
        storage.setShowMissing(false);
        localSignOut();
      }),
    [localSignOut],
  );

  // A token stored by an earlier run is checked at start, and again after a
  // growing wait for as long as the server is away.
  useEffect(() => {
    if (status !== 'checking') return;
    let gone = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = async (attempt: number) => {
      await ensureLocalServer(server);
      try {
        const answer = await auth.session();
        if (gone) return;
        setServerAway(false);
        setUsername(answer.user.username);
        setStatus('signed-in');
      } catch (failure) {
        if (gone) return;
        if (tokenRefused(failure)) {
          setServerAway(false);
          localSignOut();
          return;
        }
        setServerAway(true);
        timer = setTimeout(() => void check(attempt + 1), retryMs(attempt));
      }
    };
    void check(0);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
    // Runs once: only the status at start decides whether a check is due.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const signIn = useCallback(
    async (serverText: string, name: string, password: string) => {
      const address = normalizeServer(serverText);
      if (!address) {
        setError(
          new ApiError({
            code: 'client.server_invalid',
            message: 'the address does not parse as http(s)://host[:port]',
          }),
        );
        return;
      }
      storage.setServer(address);
      setServer(address);
      setError(undefined);
      await ensureLocalServer(address);
      try {
        let answer;
        try {
          answer = await auth.login(name, password, CLIENT_AGENT, AUDIENCE);
        } catch (failure) {
          if (!(failure instanceof ApiError) || failure.code !== 'auth.setup_required') throw failure;
          setSetupRequired(true);
          answer = await auth.setup(name, password);
        }
        storage.setToken(answer.token);
        setUsername(answer.user.username);
        setSetupRequired(false);
        setError(undefined);
        setStatus('signed-in');
        void staleRead(cache, keys.session());
      } catch (failure) {
        setError(asApiError(failure));
      }
    },
    [cache],
  );

  const signOut = useCallback(async () => {
    try {
      await auth.logout();
    } catch {
      // signed out locally all the same
    }
    localSignOut();
  }, [localSignOut]);

  const rememberServer = useCallback((text: string) => {
    const address = normalizeServer(text);
    if (!address) return undefined;
    storage.setServer(address);
    setServer(address);
    void ensureLocalServer(address);
    return address;
  }, []);

  const clearError = useCallback(() => setError(undefined), []);

  const value = useMemo<Session>(
    () => ({ status, server, username, setupRequired, serverAway, error, signIn, signOut, rememberServer, clearError }),
    [status, server, username, setupRequired, serverAway, error, signIn, signOut, rememberServer, clearError],
  );
  return <SessionContext.Provider value={value}>{children}</SessionContext.Provider>;
}

export function useSession(): Session {
  const value = useContext(SessionContext);
  if (!value) throw new Error('useSession вне SessionProvider');
  return value;
}
