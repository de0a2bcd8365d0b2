// End-to-end steps of internet radio and the now-playing screen.
//
// The radio directory is a small HTTP server here on loopback, handed to the
// server through CORVANTIQUE_RADIO_MIRRORS. The server's stream proxy refuses
// loopback and private station addresses, so the station listens on a global
// test address (198.51.100.7) given to lo inside a network namespace that
// this run makes for itself: `radioNamespace` re-runs the whole script in
// one when it can (root with unshare), and nothing leaves it. Without one the
// station is not played and the run says so.
//
// The now-playing steps run in a second page in desktop mode: a stand-in of
// the window's script bridge answers the endpoint's requests with moving
// levels and a spectrum, so each visualizer style has something to draw.

import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { apiCaller, pageToken, until } from './support.mjs';

const STATION_ADDRESS = '198.51.100.7';
const NAMESPACE_MARK = 'CORVANTIQUE_E2E_NETNS';
const INTERNAL_URL = 'http://127.0.0.1:9/live.mp3';
const STATION = {
  stationuuid: 'e2e00000-0000-4000-8000-000000000001',
  name: 'E2E Harbour FM',
  codec: 'MP3',
  bitrate: 128,
  votes: 42,
  clickcount: 7,
  tags: 'jazz,ambient,e2e',
  country: 'Testland',
  homepage: 'https://harbour.example/',
  favicon: '',
};
const FILLER = Array.from({ length: 5 }, (_, i) => ({
  stationuuid: `e2e00000-0000-4000-8000-00000000001${i}`,
  name: `E2E Filler ${i + 1}`,
  codec: 'AAC',
  bitrate: 64,
  votes: 1,
  tags: 'talk',
  country: 'Testland',
}));

// Re-runs this script inside a network namespace with the station's address
// on lo. Returns the inner run's exit status, or null to go on here (already
// inside, or no namespace to be had).
export function radioNamespace() {
  if (process.env[NAMESPACE_MARK]) return null;
  if (process.getuid?.() !== 0) return null;
  const inner = spawnSync(
    'unshare',
    [
      '-n',
      '--',
      'sh',
      '-c',
      `ip link set lo up && ip addr add ${STATION_ADDRESS}/32 dev lo && exec "$@"`,
      'sh',
      process.execPath,
      ...process.argv.slice(1),
    ],
    { stdio: 'inherit', env: { ...process.env, [NAMESPACE_MARK]: '1' } },
  );
  if (inner.error || inner.status === null) {
    console.log(`note: no network namespace (${inner.error?.message ?? inner.signal}); the radio station is not played`);
    return null;
  }
  return inner.status;
}

function listen(server, host) {
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(0, host, () => ok(server.address().port));
  });
}

// The fake directory and station. `env` goes into the server's environment.
export async function startRadioFakes(work) {
  const inNamespace = Boolean(process.env[NAMESPACE_MARK]);
  const audioFile = join(work, 'station.mp3');
  execFileSync('ffmpeg', [
    '-loglevel',
    'error',
    '-y',
    '-f',
    'lavfi',
    '-i',
    'sine=frequency=520:duration=90:sample_rate=44100',
    '-ac',
    '2',
    '-c:a',
    'libmp3lame',
    '-b:a',
    '128k',
    audioFile,
  ]);
  const audio = readFileSync(audioFile);

  const station = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'audio/mpeg', 'content-length': audio.length });
    res.end(audio);
  });
  const stationPort = inNamespace ? await listen(station, STATION_ADDRESS) : null;
  const stationUrl = stationPort ? `http://${STATION_ADDRESS}:${stationPort}/live.mp3` : 'http://127.0.0.1:9/live.mp3';

  // The first filler points into this machine, which the proxy refuses.
  const urlOf = (s) => (s.stationuuid === FILLER[0].stationuuid ? INTERNAL_URL : stationUrl);
  const asked = [];
  const directory = createServer((req, res) => {
    const url = new URL(req.url, 'http://directory');
    asked.push(url.pathname + url.search);
    const json = (body, headers = {}) => {
      res.writeHead(200, { 'content-type': 'application/json', ...headers });
      res.end(JSON.stringify(body));
    };
    const p = url.pathname;
    if (p === '/json/stations/search') {
      const name = url.searchParams.get('name');
      const all = [STATION, ...FILLER].filter((s) => !name || s.name.toLowerCase().includes(name.toLowerCase()));
      const offset = Number(url.searchParams.get('offset') ?? 0);
      const limit = Number(url.searchParams.get('limit') ?? 30);
      return json(
        all.slice(offset, offset + limit).map((s) => ({ ...s, url: urlOf(s), url_resolved: urlOf(s) })),
        {
          'x-total-count': String(all.length),
        },
      );
    }
    if (p === '/json/tags')
      return json([
        { name: 'jazz', stationcount: 1 },
        { name: 'talk', stationcount: 5 },
      ]);
    if (p === '/json/countries') return json([{ name: 'Testland', stationcount: 6 }]);
    if (p.startsWith('/json/stations/byuuid/')) {
      const found = [STATION, ...FILLER].find((s) => p.endsWith(`/${s.stationuuid}`)) ?? STATION;
      return json([{ ...found, url: urlOf(found), url_resolved: urlOf(found) }]);
    }
    if (p.startsWith('/json/url/')) return json({ ok: true });
    res.writeHead(404).end();
  });
  const directoryPort = await listen(directory, '127.0.0.1');

  return {
    env: { CORVANTIQUE_RADIO_MIRRORS: `http://127.0.0.1:${directoryPort}` },
    playable: stationPort !== null,
    asked,
    close: () => Promise.all([station, directory].map((s) => new Promise((ok) => (s.listening ? s.close(ok) : ok())))),
  };
}

// The now-playing screen opens by itself when playback starts and covers the
// window; the other steps click through the lists, so the run turns that
// off for every page and the screen's own steps turn it on again.
export function screensaverOff() {
  try {
    localStorage.setItem('corvantique.screensaverAuto', '0');
  } catch {
    // about:blank has no storage
  }
}

function screensaverOn() {
  try {
    localStorage.removeItem('corvantique.screensaverAuto');
  } catch {
    // about:blank has no storage
  }
}

// A stand-in of the desktop window's bridge: an endpoint that plays what it
// is told and reports moving levels and a 32-band spectrum.
function fakeShell() {
  const bands = 32;
  let state = 'idle';
  let startedAt = 0;
  let base = 0;
  const position = () => (state === 'playing' ? base + (Date.now() - startedAt) : base);
  const status = () => {
    const t = Date.now() / 1000;
    const db = Array.from({ length: bands }, (_, i) => -8 - i * 1.2 - 10 * (0.5 + 0.5 * Math.sin(t * 3 + i / 3)));
    const peak = (phase) => -6 + 5 * Math.sin(t * 2 + phase);
    return {
      positionMs: position(),
      accurate: true,
      state,
      bitPerfect: true,
      bitPerfectReason: null,
      outputMode: 'shared',
      outputDsd: null,
      outputDegraded: [],
      device: 'E2E output',
      actualFormat: { sampleFormat: 'f32', rate: 44100, bits: 32, channels: 2 },
      fallbackReason: null,
      dspLatencyFrames: 0,
      levels:
        state === 'playing'
          ? {
              pre: [],
              post: [
                { peakDb: peak(0), rmsDb: -18 },
                { peakDb: peak(1), rmsDb: -19 },
              ],
              gainReductionDb: 0,
              clippedFrames: 0,
            }
          : null,
      spectrum: state === 'playing' ? { sampleRate: 44100, binHz: db.map((_, i) => 20 * 2 ** (i / 3.2)), db } : null,
      outputCadence: null,
      volumeMode: 'software',
    };
  };
  window.__CORVANTIQUE_SHELL__ = {
    invoke: async (command, args = {}) => {
      if (command === 'endpoint_info')
        return { endpointId: 'ep_e2e-screen', name: 'E2E screen', protoVersion: 4, capabilities: [], outputs: [] };
      if (command === 'list_outputs') return [];
      if (command !== 'send') return null;
      const r = args.request ?? {};
      if (r.cmd === 'load') {
        state = 'paused';
        base = 0;
      } else if (r.cmd === 'play') {
        state = 'playing';
        startedAt = Date.now();
      } else if (r.cmd === 'pause') {
        base = position();
        state = 'paused';
      } else if (r.cmd === 'stop') {
        state = 'idle';
        base = 0;
      } else if (r.cmd === 'seek') {
        base = r.positionMs ?? 0;
        startedAt = Date.now();
      }
      return status();
    },
  };
}

export async function radioSteps({ context, page, api, fakes, step, expect, artifacts }) {
  // Read once: the page leaves the app for the desktop-mode steps.
  const call = apiCaller(api, await pageToken(page)());
  const radioAudio = () =>
    page.evaluate(() => {
      const el = document.querySelector('audio[data-player="radio"]');
      return el ? { src: el.src, paused: el.paused, time: el.currentTime, error: el.error?.code ?? null } : null;
    });

  await step('radio page lists the fake directory', page, artifacts, async () => {
    await page.getByRole('link', { name: 'Radio', exact: true }).click();
    await page.getByRole('heading', { name: 'Internet radio' }).waitFor();
    const card = page.getByTestId('station-card').filter({ hasText: STATION.name });
    await card.waitFor({ timeout: 20_000 });
    await card.getByText('MP3 · Testland · jazz · ambient · e2e').waitFor();
    await page.getByRole('button', { name: 'jazz', exact: true }).waitFor();
    expect(
      fakes.asked.some((a) => a.startsWith('/json/stations/search') && a.includes('limit=14')),
      `directory asked ${fakes.asked.join(' ')}`,
    );
  });

  await step('a refused station says why and is never on air', page, artifacts, async () => {
    const filler = FILLER[0].name;
    await page.getByRole('button', { name: `Play: ${filler}` }).click();
    const bar = page.getByRole('region', { name: 'Radio' });
    await bar.getByText(filler).waitFor({ timeout: 10_000 });
    const why = 'The station’s address is inside a private network, and the server opens no such address.';
    await bar.getByText(why).waitFor({ timeout: 20_000 });
    await page
      .getByRole('alert')
      .filter({ hasText: `“${filler}” does not play: ${why}` })
      .waitFor();
    expect(!(await page.getByText('The station is on air', { exact: false }).isVisible()), 'on air beside a refused station');
    await bar.getByRole('button', { name: 'Stop' }).click();
    await bar.waitFor({ state: 'detached', timeout: 10_000 });
  });

  await step('a station plays through the proxy in the audio element', page, artifacts, async () => {
    if (!fakes.playable) {
      console.log('note: no network namespace, so no station address the proxy accepts; playing is not checked');
      return;
    }
    await page.getByRole('button', { name: `Play: ${STATION.name}` }).click();
    const bar = page.getByRole('region', { name: 'Radio' });
    await bar.getByText(STATION.name).waitFor({ timeout: 10_000 });
    const first = await until('the radio element playing', async () => {
      const a = await radioAudio();
      return a && !a.paused && a.time > 0 ? a : undefined;
    });
    expect(first.src.includes(`/api/v1/radio/${STATION.stationuuid}/stream`) && first.src.includes('mt='), `element source ${first.src}`);
    // Waits on the clock itself: a loaded machine can hold playback back for a while.
    await until(`currentTime half a second past ${first.time}`, async () => {
      const a = await radioAudio();
      return a && a.time > first.time + 0.5 ? a : undefined;
    });
    await bar.getByRole('button', { name: 'Pause' }).waitFor();
    await page.getByText('The station is on air - controls are in the player bar at the bottom.').waitFor();
  });

  await step('stop ends the station and the bar goes', page, artifacts, async () => {
    if (!fakes.playable) return;
    await page.getByRole('region', { name: 'Radio' }).getByRole('button', { name: 'Stop' }).click();
    await page.getByRole('region', { name: 'Radio' }).waitFor({ state: 'detached', timeout: 10_000 });
    const a = await radioAudio();
    expect(a.paused && !a.src.includes('/radio/'), `after stop: ${JSON.stringify(a)}`);
  });

  // Desktop mode in a page of its own, so the stand-in bridge never meets
  // the browser-mode steps above.
  const screen = await context.newPage();
  await screen.addInitScript(fakeShell);
  await screen.addInitScript(screensaverOn);
  try {
    await step('playback start opens the now-playing screen', screen, artifacts, async () => {
      const tracks = await call('GET', '/library/tracks');
      // The longest track, so that it outlasts the screen's steps.
      const first = (Array.isArray(tracks) ? tracks : tracks.items).sort((a, b) => (b.durationMs ?? 0) - (a.durationMs ?? 0))[0];
      expect(first, 'no track in the library');
      const settings = page.url().replace(/\/library\/radio.*$/, '/settings');
      // The browser-mode page would play the same zone and move it on at the track's end.
      await page.goto('about:blank');
      await screen.goto(settings);
      await screen.getByRole('heading', { name: 'Screensaver' }).waitFor({ timeout: 15_000 });
      // The queue change reaches the page as an event once its channel is open.
      await screen.getByText('Connected', { exact: true }).waitFor({ timeout: 15_000 });
      await call('POST', '/zones/local/queue/items', { trackId: first.id, position: 'now', replace: true, source: 'album' });
      const view = await call('GET', '/zones/local/queue');
      if (view.state.status !== 'playing') await call('POST', '/zones/local/playback', { command: 'play' });
      await screen.getByRole('dialog', { name: 'Now playing' }).waitFor({ timeout: 15_000 });
      await screen.getByRole('figure', { name: 'Spectrum' }).waitFor({ timeout: 15_000 });
    });

    const styles = [
      ['classic', 'Classic'],
      ['led', 'Spectrum'],
      ['aurora', 'Aurora'],
      ['dunes', 'Dunes'],
    ];
    for (const [style, label] of styles) {
      await step(`now-playing screen, ${style} visualizer`, screen, artifacts, async () => {
        await screen.keyboard.press('Escape');
        await screen.getByRole('dialog', { name: 'Now playing' }).waitFor({ state: 'detached' });
        await screen.getByRole('button', { name: label, exact: true }).click();
        await screen.getByRole('button', { name: 'Cover and spectrum enlarged' }).click();
        const figure = screen.locator(`figure[aria-label="Spectrum"][data-style="${style}"]`);
        await figure.waitFor({ timeout: 10_000 });
        const drawn = await figure.evaluate((el) => el.querySelectorAll('.viz-bar, path').length);
        expect(drawn > 0, `the ${style} picture draws nothing`);
        const lit = await screen.locator('[data-channel="L"]').getAttribute('data-lit');
        expect(Number(lit) > 0, `the ladder lights ${lit} cells`);
        // Let the picture move before the screenshot.
        await new Promise((ok) => setTimeout(ok, 400));
      });
    }
  } finally {
    await call('POST', '/zones/local/playback', { command: 'pause' }).catch(() => undefined);
    await screen.close().catch(() => undefined);
  }
}
