// The one request function of the UI. Every call to the server's HTTP API
// goes through apiRequest (JSON) or apiBlob (bytes): both read the server
// address and the token from storage at every call, so a new sign-in or a
// changed address applies to the next call without any wiring.

import { storage } from '../storage';

export class ApiError extends Error {
  readonly code: string;
  readonly status: number;
  readonly retryable: boolean;
  readonly requestId?: string;
  readonly details?: unknown;

  constructor(init: { code: string; message: string; status?: number; retryable?: boolean; requestId?: string; details?: unknown }) {
    super(init.message);
    this.name = 'ApiError';
    this.code = init.code;
    this.status = init.status ?? 0;
    this.retryable = init.retryable ?? false;
    this.requestId = init.requestId;
    this.details = init.details;
  }
}

export const AUTH_FAILURE_CODES = ['auth.required', 'auth.token_expired', 'auth.token_revoked'] as const;

export function isAuthFailure(code: string): boolean {
  return (AUTH_FAILURE_CODES as readonly string[]).includes(code);
}

type AuthFailureListener = (code: string) => void;
const authFailureListeners = new Set<AuthFailureListener>();

// Called with the code whenever an answer carries one of the three
// authentication-failure codes, before the caller sees the error.
export function onAuthFailure(listener: AuthFailureListener): () => void {
  authFailureListeners.add(listener);
  return () => {
    authFailureListeners.delete(listener);
  };
}

export function newRequestId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  const random = Math.floor(Math.random() * 36 ** 8)
    .toString(36)
    .padStart(8, '0');
  return `c-${Date.now().toString(36)}-${random}`;
}

export function asApiError(error: unknown): ApiError {
  if (error instanceof ApiError) return error;
  const message = error instanceof Error ? error.message : String(error);
  return new ApiError({ code: 'network.unreachable', message, retryable: true });
}

export function isCancellation(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError';
}

export type QueryValue = string | number | boolean | null | undefined;

export interface RequestOptions {
  query?: Record<string, QueryValue>;
  body?: unknown;
  binary?: { bytes: BodyInit; contentType: string };
  signal?: AbortSignal;
  anonymous?: boolean;
}

function noServer(): ApiError {
  return new ApiError({ code: 'network.unreachable', message: 'no server address configured', retryable: true });
}

export function callAddress(base: string, path: string, query?: Record<string, QueryValue>): string {
  let address = `${base}/api/v1${path}`;
  if (query) {
    const params = new URLSearchParams();
    for (const [key, value] of Object.entries(query)) {
      if (value !== undefined) params.append(key, String(value));
    }
    const text = params.toString();
    if (text) address += `?${text}`;
  }
  return address;
}

function baseHeaders(anonymous: boolean): Headers {
  const headers = new Headers();
  headers.set('X-Request-Id', newRequestId());
  const token = anonymous ? undefined : storage.token();
  if (token) headers.set('Authorization', `Bearer ${token}`);
  return headers;
}

async function send(address: string, init: RequestInit): Promise<Response> {
  try {
    return await fetch(address, { ...init, credentials: 'omit' });
  } catch (error) {
    if (isCancellation(error)) throw error;
    throw new ApiError({
      code: 'network.unreachable',
      message: error instanceof Error ? error.message : String(error),
      retryable: true,
    });
  }
}

function failure(status: number, text: string, headerId: string | undefined): ApiError {
  let envelope: unknown;
  try {
    envelope = JSON.parse(text);
  } catch {
    envelope = undefined;
  }
  const error = envelope !== null && typeof envelope === 'object' ? (envelope as { error?: unknown }).error : undefined;
  if (error !== null && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string') {
    const e = error as { code: string; message?: unknown; retryable?: unknown; requestId?: unknown; details?: unknown };
    if (isAuthFailure(e.code)) for (const listener of [...authFailureListeners]) listener(e.code);
    return new ApiError({
      code: e.code,
      message: typeof e.message === 'string' ? e.message : '',
      status,
      retryable: e.retryable === true,
      requestId: typeof e.requestId === 'string' ? e.requestId : headerId,
      details: e.details ?? undefined,
    });
  }
  return new ApiError({
    code: 'network.bad_response',
    message: text.length > 0 ? text.slice(0, 200) : `HTTP ${status}`,
    status,
    retryable: status >= 500,
    requestId: headerId,
  });
}

// Resolves to the parsed JSON answer, or undefined for 204 or an empty body.
export async function apiRequest<T = unknown>(method: string, path: string, options: RequestOptions = {}): Promise<T> {
  const base = storage.server();
  if (!base) throw noServer();
  const headers = baseHeaders(options.anonymous === true);
  let body: BodyInit | undefined;
  if (options.binary) {
    headers.set('Content-Type', options.binary.contentType);
    body = options.binary.bytes;
  } else if (options.body !== undefined) {
    headers.set('Content-Type', 'application/json');
    body = JSON.stringify(options.body);
  }
  const response = await send(callAddress(base, path, options.query), {
    method,
    headers,
    body,
    signal: options.signal,
    cache: 'no-store',
  });
  const headerId = response.headers.get('X-Request-Id') ?? undefined;
  const text = await response.text();
  if (response.status < 200 || response.status > 299) throw failure(response.status, text, headerId);
  if (response.status === 204 || text.length === 0) return undefined as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new ApiError({
      code: 'network.bad_response',
      message: `Успешный ответ на ${method} ${path} не разобран как JSON`,
      status: response.status,
      requestId: headerId,
    });
  }
}

// GET of a full address (cover images, the playlist export) as bytes.
export async function apiBlob(address: string, signal?: AbortSignal): Promise<Blob> {
  const response = await send(address, { method: 'GET', headers: baseHeaders(false), signal });
  const headerId = response.headers.get('X-Request-Id') ?? undefined;
  if (response.status < 200 || response.status > 299) throw failure(response.status, await response.text(), headerId);
  return response.blob();
}

// The refusal a GET of the address is answered with, or nothing when it is
// answered with success; the body of a success is not read (it may be an
// endless stream).
export async function firstRefusal(address: string): Promise<ApiError | null> {
  const stop = new AbortController();
  const response = await send(address, { method: 'GET', headers: baseHeaders(false), signal: stop.signal });
  if (response.status >= 200 && response.status <= 299) {
    stop.abort();
    return null;
  }
  return failure(response.status, await response.text(), response.headers.get('X-Request-Id') ?? undefined);
}
