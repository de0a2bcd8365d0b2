// What the end-to-end run and the browser benches share: the static server of
// the built UI, the server's start on port 0 and its stop, the headless
// browser and calls to the API beside the page.

import { spawn } from 'node:child_process';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { chromium } from 'playwright-core';

// One of the server's allowed development origins; its requests are
// answered by the static server through the browser's routing.
export const PAGE_ORIGIN = 'http://localhost:1420';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml',
};

// Serves the built UI; a path that is no file gets index.html, as the
// desktop window does, so the UI's own routes load the page.
export function startStatic(dist) {
  const root = resolve(dist);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(root, 'index.html');
    }
    res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// Starts corvantique-server on 127.0.0.1 port 0 with its log in `log` and
// gives { child, api } once /health answers. The port the system gave is read
// from the server's start-up line in the log, so no other program can take
// it in between (a port picked beforehand could be). `onChild` gets the child
// at once, so the caller can end it whatever happens next.
export async function startServer(program, { env = {}, log, stdio = ['ignore', 'inherit', 'inherit'], ms = 30_000, onChild = () => {} }) {
  const child = spawn(program, [], {
    env: { ...process.env, ...env, CORVANTIQUE_BIND: '127.0.0.1:0', CORVANTIQUE_LOG_FILE: log, CORVANTIQUE_DISCOVERY: '0' },
    stdio,
  });
  onChild(child);
  const deadline = Date.now() + ms;
  try {
    let addr;
    while (!(addr = boundAddress(existsSync(log) ? readFileSync(log, 'utf8') : '', child.pid))) {
      if (child.exitCode !== null) throw new Error(`corvantique-server ended with status ${child.exitCode}`);
      if (Date.now() > deadline) throw new Error('corvantique-server wrote no start-up line in time');
      await new Promise((ok) => setTimeout(ok, 100));
    }
    const api = `http://${addr}`;
    await waitForHealth(api, child, Math.max(deadline - Date.now(), 1000));
    return { child, api };
  } catch (e) {
    await stopChild(child);
    throw e;
  }
}

// The address in the start-up line of the server with this pid (a kept log
// holds the lines of earlier runs too), or undefined while there is none.
export function boundAddress(logText, pid) {
  for (const m of logText.matchAll(/сервер принимает соединения addr="([^"]+)" pid=(\d+)/g)) {
    if (Number(m[2]) === pid) return m[1];
  }
  return undefined;
}

async function waitForHealth(base, child, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`corvantique-server ended with status ${child.exitCode}`);
    try {
      const r = await fetch(`${base}/health`);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((ok) => setTimeout(ok, 100));
  }
  throw new Error('corvantique-server did not answer /health in time');
}

export function stopChild(child) {
  if (!child || child.exitCode !== null) return Promise.resolve();
  return new Promise((ok) => {
    const force = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => {
      clearTimeout(force);
      ok();
    });
    child.kill('SIGTERM');
  });
}

// Debian's chromium, headless, with PAGE_ORIGIN served from `staticBase`.
// `onContext` gets the context before anything else can fail, so the caller
// can close it whatever happens next.
export async function launchBrowser(profileDir, staticBase, onContext = () => {}) {
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      // Only loopback names resolve: nothing the browser does leaves the machine.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1',
    ],
    viewport: { width: 1280, height: 800 },
  });
  onContext(context);
  // The page's answers come from the route below, not from a socket, so the
  // browser cannot tell the page is on loopback too; it may still reach
  // the loopback server.
  await context.grantPermissions(['local-network-access'], { origin: PAGE_ORIGIN });
  await context.route(`${PAGE_ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const response = await route.fetch({ url: `${staticBase}${url.pathname}${url.search}` });
    await route.fulfill({ response });
  });
  const page = context.pages()[0] ?? (await context.newPage());
  return { context, page };
}

// The token the signed-in page keeps.
export const pageToken = (page) => () => page.evaluate(() => localStorage.getItem('corvantique.token'));

// A JSON call to the API with the token (a text, or a function giving one);
// a status outside 2xx throws with the answer's text.
export function apiCaller(api, token) {
  return async (method, path, body) => {
    const bearer = typeof token === 'function' ? await token() : token;
    const r = await fetch(`${api}/api/v1${path}`, {
      method,
      headers: { authorization: `Bearer ${bearer}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${text}`);
    return text ? JSON.parse(text) : undefined;
  };
}

// Polls `probe` every 250 ms until it gives a truthy value; a probe that
// throws counts as not yet.
export async function until(what, probe, ms = 20_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe().catch(() => undefined);
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((ok) => setTimeout(ok, 250));
  }
}
