// Scroll bench: the album list and the track list of a large generated
// catalogue in headless chromium against the real server. Not a test: run
// by hand, or with `cmake --build build --target ui-scroll-bench`.
//
//   node e2e/scroll-bench.mjs --dist <built UI> --server <corvantique-server> \
//     --fill <library_fill> [--tracks 200000] [--seconds 8] [--speed 40] [--data DIR]
//
// Each list is scrolled by `speed` pixels every animation frame for
// `seconds`; the frame times come from requestAnimationFrame in the page
// and are set against the 16.7 ms budget of a 60 Hz screen. The page count
// is the number of list pages the UI asked the server for, beside the
// number of pages the whole list has: paging by cursors must load only what
// scrolled into view. With --data the catalogue is made in DIR (or taken
// from there) and kept, so a second run skips the generation.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { apiCaller, launchBrowser, PAGE_ORIGIN, startServer, startStatic, stopChild } from './support.mjs';

const OWNER = { username: 'bench owner', password: 'correct horse battery' };
const PAGE_SIZE = 50;
const FRAME_BUDGET_MS = 1000 / 60;

function args() {
  const out = { tracks: '200000', seconds: '8', speed: '40' };
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const need of ['dist', 'server', 'fill']) if (!out[need]) throw new Error(`missing --${need}`);
  return out;
}

async function signIn(api) {
  const post = (path) =>
    fetch(`${api}/api/v1${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(OWNER) });
  let r = await post('/auth/setup');
  if (r.status !== 201) r = await post('/auth/login'); // a kept catalogue has its owner already
  if (!r.ok) throw new Error(`sign-in answered ${r.status}: ${await r.text()}`);
  return (await r.json()).token;
}

// Runs in the page: scrolls `selector` by `speed` px a frame for `ms` and
// gives the frame intervals, the long tasks and what the list shows at the end.
function scrollInPage({ selector, speed, ms, rowSelector }) {
  return new Promise((done) => {
    const el = document.querySelector(selector);
    if (!el) throw new Error(`no ${selector}`);
    const longTasks = [];
    let observer;
    try {
      observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)));
      observer.observe({ entryTypes: ['longtask'] });
    } catch {
      observer = undefined;
    }
    const frames = [];
    const start = performance.now();
    let last = start;
    let stalls = 0;
    const tick = (now) => {
      frames.push(now - last);
      last = now;
      const before = el.scrollTop;
      el.scrollTop = before + speed;
      if (el.scrollTop === before) stalls += 1; // at the loaded end, waiting for the next page
      if (now - start < ms) requestAnimationFrame(tick);
      else {
        observer?.disconnect();
        done({ frames: frames.slice(1), longTasks, stalls, scrolled: el.scrollTop, rows: document.querySelectorAll(rowSelector).length });
      }
    };
    requestAnimationFrame((now) => {
      last = now;
      requestAnimationFrame(tick);
    });
  });
}

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function report(name, result, pages, totalItems, other) {
  const sorted = [...result.frames].sort((a, b) => a - b);
  const fig = (v) => v.toFixed(1).padStart(7);
  const [p50, p95, p99, max] = [50, 95, 99, 100].map((p) => percentile(sorted, p));
  const totalPages = Math.ceil(totalItems / PAGE_SIZE);
  console.log(`\n${name}: ${result.frames.length} frames, scrolled ${Math.round(result.scrolled)} px`);
  console.log(`  frame time ms      p50 ${fig(p50)}   p95 ${fig(p95)}   p99 ${fig(p99)}   max ${fig(max)}`);
  console.log(
    `  against 16.7 ms    p50 ${fig(p50 / FRAME_BUDGET_MS)}x  p95 ${fig(p95 / FRAME_BUDGET_MS)}x  p99 ${fig(p99 / FRAME_BUDGET_MS)}x  max ${fig(max / FRAME_BUDGET_MS)}x`,
  );
  console.log(
    `  frames over 16.7 ms: ${sorted.filter((f) => f > FRAME_BUDGET_MS * 1.2).length}, over 50 ms: ${sorted.filter((f) => f > 50).length}; long tasks: ${result.longTasks.length} (longest ${fig(Math.max(0, ...result.longTasks))} ms)`,
  );
  console.log(`  frames held at the loaded end: ${result.stalls}; rendered rows at the end: ${result.rows}`);
  console.log(
    `  pages loaded: ${pages} of ${totalPages} (${((100 * pages) / totalPages).toFixed(1)} %), ${pages < totalPages ? 'not every page' : 'EVERY PAGE'}`,
  );
  const others = [...other].map(([kind, n]) => `${kind} ${n}`).join(', ');
  console.log(`  other API requests: ${others || 'none'}`);
  other.clear();
  return pages < totalPages;
}

async function main() {
  const opts = args();
  const own = opts.data ? undefined : mkdtempSync(join(tmpdir(), 'corvantique-scroll-'));
  const root = opts.data ?? own;
  const data = join(root, 'data');
  let server;
  let context;
  let staticServer;
  try {
    console.log(
      execFileSync(opts.fill, ['--data', data, '--tracks', opts.tracks], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim(),
    );
    staticServer = await startStatic(opts.dist);
    const staticBase = `http://127.0.0.1:${staticServer.address().port}`;
    const { api } = await startServer(opts.server, {
      env: { CORVANTIQUE_DATA_DIR: data },
      log: join(root, 'server.log'),
      stdio: ['ignore', 'ignore', 'inherit'],
      ms: 60_000,
      onChild: (c) => (server = c),
    });
    const token = await signIn(api);
    const call = apiCaller(api, token);
    const counts = { albums: 0, tracks: 0, other: new Map() };
    const totals = { albums: Number(opts.tracks), tracks: Number(opts.tracks) };
    // The catalogue's shape: whole albums of 12 tracks (bench/library_gen).
    totals.albums = Math.ceil(totals.tracks / 12);
    const first = await call('GET', '/library/albums?limit=1');
    if (!first.items?.length) throw new Error('the server lists no albums');
    const clearOther = () => counts.other.clear();

    const launched = await launchBrowser(join(root, 'profile'), staticBase, (c) => (context = c));
    const page = launched.page;
    await page.addInitScript(
      ([server, bearer]) => {
        localStorage.setItem('corvantique.server', server);
        localStorage.setItem('corvantique.token', bearer);
        localStorage.setItem('corvantique.language', 'en');
      },
      [api, token],
    );
    page.on('request', (r) => {
      const path = new URL(r.url()).pathname;
      if (path === '/api/v1/library/albums') counts.albums += 1;
      else if (path === '/api/v1/library/tracks') counts.tracks += 1;
      else if (path.startsWith('/api/v1/')) {
        // Other reads the rows make while they scroll in (covers, annotations).
        const kind = path.split('/').slice(3, 5).join('/');
        counts.other.set(kind, (counts.other.get(kind) ?? 0) + 1);
      }
    });
    const ms = Number(opts.seconds) * 1000;
    const speed = Number(opts.speed);

    await page.goto(`${PAGE_ORIGIN}/library/albums`);
    await page.locator('.card-grid .card-item').first().waitFor({ timeout: 30_000 });
    clearOther();
    const albums = await page.evaluate(scrollInPage, { selector: '.content', speed, ms, rowSelector: '.card-grid .card-item' });
    const albumsOk = report('album list', albums, counts.albums, totals.albums, counts.other);

    await page.goto(`${PAGE_ORIGIN}/library/tracks`);
    await page.getByTestId('track-row').first().waitFor({ timeout: 30_000 });
    clearOther();
    const tracks = await page.evaluate(scrollInPage, {
      selector: '[data-testid="virtual-list"]',
      speed,
      ms,
      rowSelector: '[data-testid="track-row"]',
    });
    const tracksOk = report('track list', tracks, counts.tracks, totals.tracks, counts.other);
    return albumsOk && tracksOk ? 0 : 1;
  } finally {
    await context?.close().catch(() => {});
    await stopChild(server);
    await new Promise((ok) => (staticServer ? staticServer.close(ok) : ok()));
    if (own) rmSync(own, { recursive: true, force: true });
  }
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
