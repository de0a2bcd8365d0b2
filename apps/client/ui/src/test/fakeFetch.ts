import { vi } from 'vitest';

export interface SeenRequest {
  method: string;
  url: URL;
  path: string;
  headers: Headers;
  body: unknown;
  credentials?: RequestCredentials;
  cache?: RequestCache;
}

export interface Answer {
  status?: number;
  body?: string | object;
  headers?: Record<string, string>;
}

type Handler = (request: SeenRequest) => Answer | Promise<Answer>;

// Installs a fetch that answers from the handler and records every request.
export function fakeFetch(handler: Handler) {
  const seen: SeenRequest[] = [];
  const fn = vi.fn(async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = new URL(String(input));
    const headers = new Headers(init.headers);
    let body: unknown = init.body;
    if (typeof body === 'string' && headers.get('content-type') === 'application/json') body = JSON.parse(body);
    const request: SeenRequest = {
      method: init.method ?? 'GET',
      url,
      path: url.pathname,
      headers,
      body,
      credentials: init.credentials,
      cache: init.cache,
    };
    seen.push(request);
    if (init.signal?.aborted) throw new DOMException('aborted', 'AbortError');
    const answer = await handler(request);
    const text = answer.body === undefined ? '' : typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body);
    const status = answer.status ?? 200;
    return new Response(status === 204 ? null : text, { status, headers: answer.headers });
  });
  vi.stubGlobal('fetch', fn);
  return { seen, fn };
}

export function envelope(code: string, message = '', extra: Record<string, unknown> = {}) {
  return { error: { code, message, retryable: false, requestId: null, details: null, ...extra } };
}

// A signed-in server answering from a table of "METHOD /path" routes; the
// session check passes and any other path is an unknown route.
export function routeServer(routes: Record<string, Handler>) {
  return fakeFetch(
    (r) =>
      routes[`${r.method} ${r.path}`]?.(r) ??
      (r.path === '/api/v1/auth/session' ? { body: { user: { username: 'owner' } } } : { status: 404, body: envelope('not_found.route') }),
  );
}
