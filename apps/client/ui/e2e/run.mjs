// End-to-end run of the built UI in Debian's headless chromium against a real
// corvantique-server with a fresh data directory.
//
//   node e2e/run.mjs --dist <built UI> --server <corvantique-server> --artifacts <dir> [--fixtures <corvantique-fixtures>]
//
// The page is loaded from http://localhost:1420, one of the server's allowed
// development origins; the browser's requests for that origin are answered
// by a small static server on a loopback port chosen at run time, and the
// server binds port 0 too, so no fixed port is taken. Everything listens on
// 127.0.0.1; the browser resolves no other name. Exit status 0 when every
// step passed, 1 when one failed, 77 when the server has no owner set-up
// route yet.

import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { accessibilitySteps } from './a11y.mjs';
import { audioSteps } from './audio.mjs';
import { collectionSteps } from './collection.mjs';
import { cornerSteps, SHOT_SIZES } from './corners.mjs';
import { languageSteps } from './languages.mjs';
import { geometrySteps } from './geometry.mjs';
import { keyboardSteps } from './keyboard.mjs';
import { layoutSteps } from './layout.mjs';
import { libraryMoreSteps } from './library-more.mjs';
import { mixerSteps } from './mixer.mjs';
import { queueActionSteps } from './queue-actions.mjs';
import { searchSteps } from './search.mjs';
import { radioNamespace, radioSteps, screensaverOff, startRadioFakes } from './radio.mjs';
import { apiCaller, launchBrowser, PAGE_ORIGIN, pageToken, startServer, startStatic, stopChild, until } from './support.mjs';

const OWNER = { username: 'owner', password: 'Corvantique-e2e-owner-1' };
const SKIPPED = 77;

function args() {
  const out = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const need of ['dist', 'server', 'artifacts']) {
    if (!out[need]) throw new Error(`missing --${need}`);
  }
  return out;
}

// A small library made here: a tagged FLAC album with a folder cover, an
// MP3 single and a CUE album over one FLAC image.
function makeLibrary(root) {
  const run = (cmd, argv) => execFileSync(cmd, argv, { stdio: ['ignore', 'ignore', 'pipe'] });
  const album = join(root, 'Quartz Echo', 'Glass Harbor');
  mkdirSync(album, { recursive: true });
  ['Lantern Tide', 'Salt Meridian'].forEach((title, i) => {
    const wav = join(album, `t${i}.wav`);
    run('sox', ['-n', '-r', '44100', '-b', '16', '-c', '2', wav, 'synth', '2', 'sine', String(440 + 110 * i)]);
    run('flac', [
      '-s',
      '-f',
      '-o',
      join(album, `0${i + 1} ${title}.flac`),
      `-TTITLE=${title}`,
      '-TARTIST=Quartz Echo',
      '-TALBUMARTIST=Quartz Echo',
      '-TALBUM=Glass Harbor',
      `-TTRACKNUMBER=${i + 1}`,
      '-TDATE=2019',
      '-TGENRE=Ambient',
      wav,
    ]);
    rmSync(wav);
  });
  run('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=0x3366aa:s=300x300', '-frames:v', '1', join(album, 'cover.jpg')]);

  const single = join(root, 'Moss Relay');
  mkdirSync(single, { recursive: true });
  run('ffmpeg', [
    '-loglevel',
    'error',
    '-f',
    'lavfi',
    '-i',
    'sine=frequency=330:duration=2',
    '-c:a',
    'libmp3lame',
    '-b:a',
    '128k',
    '-metadata',
    'title=Copper Field',
    '-metadata',
    'artist=Moss Relay',
    '-metadata',
    'album=Copper Field',
    join(single, 'Copper Field.mp3'),
  ]);

  const cue = join(root, 'Vela Choir', 'Night Index');
  mkdirSync(cue, { recursive: true });
  const wav = join(cue, 'image.wav');
  run('sox', ['-n', '-r', '44100', '-b', '16', '-c', '2', wav, 'synth', '6', 'sine', '550']);
  run('flac', ['-s', '-f', '-o', join(cue, 'Night Index.flac'), wav]);
  rmSync(wav);
  writeFileSync(
    join(cue, 'Night Index.cue'),
    [
      'PERFORMER "Vela Choir"',
      'TITLE "Night Index"',
      'FILE "Night Index.flac" WAVE',
      '  TRACK 01 AUDIO',
      '    TITLE "First Lamp"',
      '    INDEX 01 00:00:00',
      '  TRACK 02 AUDIO',
      '    TITLE "Second Lamp"',
      '    INDEX 01 00:03:00',
      '',
    ].join('\n'),
  );
}

const results = [];

// What must not outlive the run, whatever ends it.
const live = { server: undefined, context: undefined, staticServer: undefined, work: undefined, radio: undefined };
let cleaning;
function cleanup() {
  cleaning ??= (async () => {
    await live.context?.close().catch(() => {});
    await stopChild(live.server);
    await live.radio?.close();
    await new Promise((ok) => (live.staticServer ? live.staticServer.close(ok) : ok()));
    if (live.work) rmSync(live.work, { recursive: true, force: true });
  })();
  return cleaning;
}
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => cleanup().finally(() => process.exit(1)));
}
// Ends the run before the test runner's own time-out would kill it and
// leave the browser and the server behind.
setTimeout(() => {
  console.log('FAIL: the run took longer than 840 s');
  cleanup().finally(() => process.exit(1));
}, 840_000).unref();

async function step(name, page, artifacts, body) {
  const index = String(results.length + 1).padStart(2, '0');
  try {
    await body();
    results.push({ name, ok: true });
    console.log(`ok   ${name}`);
  } catch (error) {
    results.push({ name, ok: false });
    console.log(`FAIL ${name}: ${error?.stack ?? error}`);
  } finally {
    await page.screenshot({ path: join(artifacts, `${index}-${name.replace(/[^a-z0-9]+/gi, '-')}.png`) }).catch(() => {});
  }
}

// The queue is a drawer below the widest windows: opened from the player
// bar when it is not on screen already.
async function openQueue(page) {
  const queue = page.getByRole('complementary', { name: 'Queue' });
  if (!(await queue.isVisible())) await page.getByRole('region', { name: 'Player' }).getByRole('button', { name: 'Queue' }).click();
  await queue.waitFor();
  return queue;
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

// Two short tagged FLAC tracks of one album, made here with ffmpeg.
function makeAlbum(dir) {
  mkdirSync(dir, { recursive: true });
  const tracks = [
    { file: '01.flac', title: 'E2E One', seconds: 6, hz: 440 },
    { file: '02.flac', title: 'E2E Two', seconds: 30, hz: 660 },
  ];
  tracks.forEach((t, i) => {
    const made = spawnSync('ffmpeg', [
      '-v',
      'error',
      '-y',
      '-f',
      'lavfi',
      '-i',
      `sine=frequency=${t.hz}:duration=${t.seconds}:sample_rate=44100`,
      '-ac',
      '2',
      '-metadata',
      `title=${t.title}`,
      '-metadata',
      'artist=E2E Artist',
      '-metadata',
      'album=E2E Album',
      '-metadata',
      `track=${i + 1}`,
      join(dir, t.file),
    ]);
    if (made.status !== 0) throw new Error(`ffmpeg: ${made.stderr}`);
  });
  return tracks;
}

async function playerSteps(page, artifacts, api, work) {
  const call = apiCaller(api, pageToken(page));
  const audio = () =>
    page.evaluate(() => {
      const el = document.querySelector('audio[data-player="audio"]');
      return el ? { src: el.src, paused: el.paused, time: el.currentTime, error: el.error?.code ?? null } : null;
    });
  let tracks = [];

  await step('the album is scanned', page, artifacts, async () => {
    const folder = join(work, 'music', 'E2E Album');
    makeAlbum(folder);
    // The library steps may have registered the folder already.
    await call('POST', '/library/paths', { path: join(work, 'music') }).catch(() => undefined);
    await call('POST', '/library/scan', { pathId: null, mode: null, target: null }).catch(() => undefined);
    const album = await until('the scanned album', async () => {
      const page1 = await call('GET', '/library/albums');
      return page1.items.find((a) => (a.title ?? a.name) === 'E2E Album');
    });
    tracks = await until('its two tracks', async () => {
      const answer = await call('GET', `/library/albums/${album.id}/tracks`);
      const list = Array.isArray(answer) ? answer : answer.items;
      return list?.length === 2 ? list : undefined;
    });
  });

  await step('play album plays the first track in the audio element', page, artifacts, async () => {
    // The window in which the listener starts playback renders the zone.
    const albums = await call('GET', '/library/albums');
    const album = albums.items.find((a) => (a.title ?? a.name) === 'E2E Album');
    await page.goto(`${PAGE_ORIGIN}/library/albums/${album.id}`);
    await page.getByRole('button', { name: 'Play album' }).click();
    const bar = page.getByRole('region', { name: 'Player' });
    await bar.getByText('E2E One').waitFor({ timeout: 15_000 });
    const first = await until('the element playing', async () => {
      const a = await audio();
      return a && !a.paused && a.src.includes(`/tracks/${tracks[0].id}/stream`) && a.time > 0 ? a : undefined;
    });
    // Waits on the clock itself: a loaded machine can hold playback back for a while.
    const later = await until(`currentTime half a second past ${first.time}`, async () => {
      const a = await audio();
      return a && a.time > first.time + 0.5 ? a : undefined;
    });
    expect(later.src.includes('mt='), 'stream address carries no media token');
    await page.getByRole('button', { name: 'Pause' }).waitFor();
  });

  await step('a second window follows the playing zone without playing it', page, artifacts, async () => {
    const other = await page.context().newPage();
    try {
      const streams = [];
      const playback = [];
      other.on('request', (r) => {
        if (r.url().includes('/stream')) streams.push(r.url());
        if (r.url().endsWith('/playback') && r.method() === 'POST') playback.push(r.postData());
      });
      // A cold album page: only the language of the page among the
      // dictionaries, and no playback asked for.
      const scripts = [];
      other.on('request', (r) => r.resourceType() === 'script' && scripts.push(new URL(r.url()).pathname));
      const albums = await call('GET', '/library/albums');
      const album = albums.items.find((a) => (a.title ?? a.name) === 'E2E Album');
      await other.goto(`${PAGE_ORIGIN}/library/albums/${album.id}`);
      await other.getByTestId('track-row').first().waitFor({ timeout: 15_000 });
      const dictionaries = scripts.filter((path) => /\/(ru|hi|zh-Hans)-[\w-]+\.js$/.test(path));
      expect(dictionaries.length === 0, `an English page loaded ${dictionaries.join(' ')}`);
      const bar = other.getByRole('region', { name: 'Player' });
      await bar.getByText(/E2E One|E2E Two/).waitFor({ timeout: 15_000 });
      await bar.getByRole('button', { name: 'Pause' }).waitFor();
      // The clock of the zone runs in the second window too.
      const shown = bar.getByTestId('player-position');
      const at = await shown.innerText();
      await other.waitForFunction((was) => document.querySelector('[data-testid="player-position"]')?.textContent !== was, at);
      const element = await other.evaluate(() => {
        const el = document.querySelector('audio[data-player="audio"]');
        return el ? { src: el.getAttribute('src'), paused: el.paused } : null;
      });
      expect(!element || (element.paused && !element.src), `the second window plays: ${JSON.stringify(element)}`);
      expect(streams.length === 0, `the second window asked for ${streams.join(' ')}`);
      expect(playback.length === 0, `the second window sent ${playback.join(' ')}`);
      const a = await audio();
      expect(a && !a.paused, 'the first window stopped playing');
      // Started in the second window, the zone plays there and the first
      // one falls silent.
      await bar.getByRole('button', { name: 'Pause' }).click();
      await bar.getByRole('button', { name: 'Play' }).click();
      await other.waitForFunction(() => {
        const el = document.querySelector('audio[data-player="audio"]');
        return el && !el.paused && el.currentTime > 0;
      });
      await until('the first window silent', async () => {
        const first = await audio();
        return first && first.paused;
      });
      await bar.getByRole('button', { name: 'Pause' }).click();
      await page.getByRole('region', { name: 'Player' }).getByRole('button', { name: 'Play' }).click();
      await until('the first window playing again', async () => {
        const first = await audio();
        return first && !first.paused;
      });
    } finally {
      await other.close();
    }
  });

  await step('next at the end of the track moves the queue', page, artifacts, async () => {
    const view = await until('the second item current', async () => {
      const v = await call('GET', '/zones/local/queue');
      return v.state.currentItemId === v.items[1].id ? v : undefined;
    });
    expect(view.state.status === 'playing', `status is ${view.state.status}`);
    const bar = page.getByRole('region', { name: 'Player' });
    await bar.getByText('E2E Two').waitFor({ timeout: 10_000 });
    await until('the element on the second track', async () => {
      const a = await audio();
      return a && !a.paused && a.src.includes(`/tracks/${tracks[1].id}/stream`);
    });
    const queue = await openQueue(page);
    const current = await queue.locator('li[aria-current="true"]').innerText();
    expect(current.includes('E2E Two'), `queue panel marks ${current}`);
    await page.keyboard.press('Escape');
  });

  await step('zone quality is saved from the zones tab', page, artifacts, async () => {
    await page.getByRole('link', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: 'Zones' }).click();
    const local = page.locator('section.zone').first();
    await local.getByRole('button', { name: 'Transcoded' }).click();
    await local.getByLabel('Target format').selectOption('opus');
    await local.getByRole('button', { name: 'Save' }).first().click();
    const quality = await until('the stored quality', async () => {
      const q = await call('GET', '/zones/local/quality');
      return q.mode === 'transcode' ? q : undefined;
    });
    expect(quality.format === 'opus' && quality.maxBitrate === 128, `stored ${JSON.stringify(quality)}`);
    await local.getByText(/^Saved /).waitFor({ timeout: 10_000 });
  });

  await step('the queue moves to another zone', page, artifacts, async () => {
    await page.getByPlaceholder('Kitchen').fill('Kitchen');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    const queue = await openQueue(page);
    const select = queue.locator('.queue-transfer select');
    await select.locator('option', { hasText: 'Kitchen' }).waitFor({ state: 'attached', timeout: 10_000 });
    const value = await select.locator('option', { hasText: 'Kitchen' }).getAttribute('value');
    await select.selectOption(value);
    const moved = await until('the moved queue', async () => {
      const v = await call('GET', `/zones/${value}/queue`);
      return v.items.length === 2 ? v : undefined;
    });
    expect(moved.items[1].trackId === tracks[1].id, 'the moved queue lost its order');
    await queue.getByText('Nothing queued').waitFor({ timeout: 10_000 });
    await page.keyboard.press('Escape');
  });
}

async function main() {
  const inner = radioNamespace();
  if (inner !== null) return inner;
  const opts = args();
  const artifacts = resolve(opts.artifacts);
  rmSync(artifacts, { recursive: true, force: true });
  mkdirSync(artifacts, { recursive: true });
  const work = mkdtempSync(join(tmpdir(), 'corvantique-ui-e2e-'));
  live.work = work;

  try {
    const staticServer = await startStatic(opts.dist);
    live.staticServer = staticServer;
    const staticBase = `http://127.0.0.1:${staticServer.address().port}`;

    const music = join(work, 'music');
    makeLibrary(music);
    writeFileSync(
      join(work, 'upload.png'),
      execFileSync('ffmpeg', [
        '-loglevel',
        'error',
        '-f',
        'lavfi',
        '-i',
        'color=c=0xaa3355:s=200x200',
        '-frames:v',
        '1',
        '-f',
        'image2pipe',
        '-vcodec',
        'png',
        '-',
      ]),
    );
    live.radio = await startRadioFakes(work);
    const { api } = await startServer(opts.server, {
      env: { ...live.radio.env, CORVANTIQUE_DATA_DIR: join(work, 'data') },
      log: join(artifacts, 'server.log'),
      onChild: (c) => (live.server = c),
    });

    // A known path answers another method with 405; an unknown one with 404.
    const probe = await fetch(`${api}/api/v1/auth/setup`, { method: 'GET' });
    if (probe.status === 404) {
      console.log(
        'SKIP: the server answers 404 on /api/v1/auth/setup: owner set-up, login and sessions are not built into this corvantique-server yet, so the browser steps cannot run',
      );
      return SKIPPED;
    }
    // A plain GET of the event channel is refused (not_websocket) once the
    // route exists; until then the connection badge cannot turn green.
    const eventRoute = (await fetch(`${api}/api/v1/ws`)).status !== 404;
    if (!eventRoute) console.log('note: the server answers 404 on /api/v1/ws; the connection badge is not checked');

    const { context, page } = await launchBrowser(join(work, 'profile'), staticBase, (c) => (live.context = c));
    await context.addInitScript(screensaverOff);
    page.on('console', (m) => {
      if (m.type() === 'error') console.log(`browser console: ${m.text()}`);
    });

    const signedInAs = page.getByText(`Signed in as ${OWNER.username}`);
    const signInForm = async (password) => {
      await page.getByLabel('Server address').fill(api);
      await page.getByLabel('Username').fill(OWNER.username);
      await page.getByLabel('Password').fill(password);
      await page.getByRole('button', { name: /^(Sign in|Create owner)$/ }).click();
    };

    await step('sign-in page', page, artifacts, async () => {
      await page.goto(`${PAGE_ORIGIN}/`);
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      // Every label above its field, at every size and in both languages.
      mkdirSync(join(artifacts, 'corners'), { recursive: true });
      const faults = [];
      for (const language of ['en', 'ru']) {
        await page.evaluate((code) => localStorage.setItem('corvantique.language', code), language);
        await page.reload();
        await page.locator('form input[name="password"]').waitFor();
        for (const size of SHOT_SIZES) {
          await page.setViewportSize(size);
          const beside = await page.evaluate(() =>
            [...document.querySelectorAll('form label')]
              .map((label) => {
                const input = label.querySelector('input').getBoundingClientRect();
                const range = document.createRange();
                range.selectNodeContents(label.firstChild);
                const text = range.getBoundingClientRect();
                return { name: label.firstChild.textContent, above: text.bottom <= input.top + 0.5 };
              })
              .filter((l) => !l.above)
              .map((l) => l.name),
          );
          if (beside.length > 0) faults.push(`${language} ${size.width}x${size.height}: ${beside.join(', ')}`);
          await page.screenshot({ path: join(artifacts, 'corners', `${language}-${size.width}x${size.height}-sign-in.png`) });
        }
      }
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.evaluate(() => localStorage.setItem('corvantique.language', 'en'));
      await page.reload();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      expect(faults.length === 0, `labels beside their fields: ${faults.join('; ')}`);
    });

    await step('first start sets up the owner', page, artifacts, async () => {
      await signInForm(OWNER.password);
      await signedInAs.waitFor({ timeout: 15_000 });
      const token = await page.evaluate(() => localStorage.getItem('corvantique.token'));
      expect(token, 'no token stored after sign-in');
      if (eventRoute) await page.getByText('Connected', { exact: true }).waitFor({ timeout: 15_000 });
    });

    await step('a reload keeps the session', page, artifacts, async () => {
      await page.reload();
      await signedInAs.waitFor({ timeout: 15_000 });
      expect(!(await page.getByRole('heading', { name: 'Sign in' }).isVisible()), 'sign-in page after reload');
    });

    await step('a reload while the server is away keeps the session until it answers', page, artifacts, async () => {
      // Every request to the server is refused as a stopped server refuses it.
      const away = (route) => route.abort('connectionrefused');
      await context.route(`${api}/**`, away);
      try {
        await page.reload();
        await page
          .getByRole('status')
          .filter({ hasText: `The server at ${api} is not answering` })
          .waitFor({ timeout: 15_000 });
        expect(!(await page.getByRole('heading', { name: 'Sign in' }).isVisible()), 'sign-in page while the server is away');
        const token = await page.evaluate(() => localStorage.getItem('corvantique.token'));
        expect(token, 'the token was dropped while the server was away');
      } finally {
        await context.unroute(`${api}/**`, away);
      }
      await signedInAs.waitFor({ timeout: 30_000 });
    });

    await step('theme switch', page, artifacts, async () => {
      await page.getByRole('link', { name: 'Settings' }).click();
      await page.getByRole('button', { name: 'Midnight' }).click();
      const theme = await page.evaluate(() => document.documentElement.dataset.theme);
      expect(theme === 'midnight', `data-theme is ${theme}`);
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      expect(background === 'rgb(11, 14, 26)', `background is ${background}`);
      await page.reload();
      await signedInAs.waitFor({ timeout: 15_000 });
      const kept = await page.evaluate(() => document.documentElement.dataset.theme);
      expect(kept === 'midnight', `after reload data-theme is ${kept}`);
    });

    await step('sign-out', page, artifacts, async () => {
      await page.getByRole('button', { name: 'Sign out' }).click();
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      const token = await page.evaluate(() => localStorage.getItem('corvantique.token'));
      expect(token === null, 'token still stored after sign-out');
    });

    await step('a wrong password shows its message', page, artifacts, async () => {
      await signInForm('not-the-password');
      await page.getByRole('alert').filter({ hasText: 'Wrong username or password.' }).waitFor({ timeout: 15_000 });
      expect(!(await signedInAs.isVisible()), 'signed in with a wrong password');
    });

    await step('the right password signs in again', page, artifacts, async () => {
      await signInForm(OWNER.password);
      await signedInAs.waitFor({ timeout: 15_000 });
    });

    await step('add a library path with the server folder picker', page, artifacts, async () => {
      await page.getByRole('link', { name: 'Settings' }).click();
      await page.getByRole('tab', { name: 'Media library' }).click();
      await page.getByRole('button', { name: 'Browse…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Folder on the server' });
      // From the file system's root down to the library, one folder a click.
      await dialog.getByRole('button', { name: '/', exact: true }).click();
      for (const name of music.split('/').filter(Boolean)) {
        await dialog.getByRole('button', { name, exact: true }).click();
      }
      await dialog.getByText(music, { exact: true }).waitFor();
      await dialog.getByRole('button', { name: 'Choose this folder' }).click();
      await page.getByTestId('library-path').filter({ hasText: music }).waitFor({ timeout: 15_000 });
    });

    await step('the quick scan runs to its end', page, artifacts, async () => {
      // Adding asks for a quick scan at once; its progress ends in a finished job.
      await page.getByTestId('scan-job').filter({ hasText: 'Finished' }).waitFor({ timeout: 60_000 });
      await page.getByTestId('scan-idle').waitFor({ timeout: 15_000 });
      await page
        .getByTestId('library-path')
        .filter({ hasText: /\d+ files?/ })
        .waitFor({ timeout: 15_000 });
    });

    await step('artists list', page, artifacts, async () => {
      await page.getByRole('link', { name: 'Artists', exact: true }).first().click();
      await page
        .getByRole('link', { name: /Quartz Echo/ })
        .first()
        .waitFor({ timeout: 15_000 });
    });

    await step('artist page', page, artifacts, async () => {
      await page
        .getByRole('link', { name: /Quartz Echo/ })
        .first()
        .click();
      await page.getByRole('heading', { name: 'Quartz Echo', level: 1 }).waitFor({ timeout: 15_000 });
      await page
        .getByRole('link', { name: /Glass Harbor/ })
        .first()
        .waitFor({ timeout: 15_000 });
    });

    await step('album tracklist', page, artifacts, async () => {
      await page
        .getByRole('link', { name: /Glass Harbor/ })
        .first()
        .click();
      await page.getByRole('heading', { name: 'Glass Harbor', level: 1 }).waitFor({ timeout: 15_000 });
      await page.getByTestId('track-row').filter({ hasText: 'Salt Meridian' }).waitFor({ timeout: 15_000 });
      const rows = await page.getByTestId('track-row').count();
      expect(rows === 2, `the album shows ${rows} tracks`);
      await page.getByText('FLAC 16/44.1').first().waitFor();
    });

    await step('upload a cover', page, artifacts, async () => {
      await page.getByText('Pictures…').click();
      await page.getByTestId('cover-file').setInputFiles(join(work, 'upload.png'));
      await page.getByRole('button', { name: 'Reset to auto' }).waitFor({ timeout: 15_000 });
    });

    await step('search by a three-character substring', page, artifacts, async () => {
      await page.goto(`${PAGE_ORIGIN}/search?q=arb`);
      await page.locator('mark', { hasText: 'arb' }).first().waitFor({ timeout: 15_000 });
      await page
        .getByRole('link', { name: /Glass Harbor/ })
        .first()
        .waitFor();
    });

    await step('albums list', page, artifacts, async () => {
      await page.getByRole('link', { name: 'Albums', exact: true }).first().click();
      await page
        .getByRole('link', { name: /Night Index|Copper Field/ })
        .first()
        .waitFor({ timeout: 15_000 });
    });

    await step('tracks list', page, artifacts, async () => {
      await page.getByRole('link', { name: 'Tracks', exact: true }).first().click();
      await page.getByTestId('track-row').first().waitFor({ timeout: 15_000 });
    });
    await libraryMoreSteps({ step, expect, page, artifacts, api });
    await playerSteps(page, artifacts, api, work);
    await searchSteps({ context, page, api, origin: PAGE_ORIGIN, step, expect, artifacts });
    await keyboardSteps({ page, api, origin: PAGE_ORIGIN, step, expect, artifacts });
    await queueActionSteps({ context, page, api, origin: PAGE_ORIGIN, step, expect, artifacts, openQueue });
    await collectionSteps({ page, artifacts, api, work, step, expect, fixtures: opts.fixtures });
    await cornerSteps({ page, artifacts, api, step, expect });
    await languageSteps({ page, artifacts, api, step, expect });
    await layoutSteps({ page, artifacts, api, step, expect });
    await geometrySteps({ context, page, api, origin: PAGE_ORIGIN, step, expect, artifacts });
    await accessibilitySteps({ page, api, origin: PAGE_ORIGIN, step, expect, artifacts });
    await mixerSteps({ context, page, artifacts, api, origin: PAGE_ORIGIN, step, expect });
    await audioSteps({ step, expect, page, artifacts, api });
    await radioSteps({ context, page, api, fakes: live.radio, step, expect, artifacts });
  } finally {
    await cleanup();
  }

  const failed = results.filter((r) => !r.ok).length;
  console.log(`screenshots in ${artifacts}`);
  console.log(`${results.length - failed} passed, ${failed} failed`);
  return failed === 0 ? 0 : 1;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
