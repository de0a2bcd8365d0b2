import { QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createQueryCache } from '../api/cache';
import { I18nProvider } from '../i18n/I18nProvider';
import { PlayerProvider } from '../player/PlayerProvider';
import type { OutputInfo } from '../api/types/outputs';
import { storage } from '../storage';
import { envelope, fakeFetch, type SeenRequest } from '../test/fakeFetch';
import { selectedZone } from '../zones/selectedZone';
import { AudioTab } from './AudioTab';

const SERVER = 'http://127.0.0.1:22050';
const speakers: OutputInfo = {
  name: 'Speakers',
  api: 'host',
  driver: 'wasapi',
  isDefault: true,
  openModes: ['shared', 'exclusive'],
  dsdStrategies: ['dop', 'pcm'],
};
const usbDac: OutputInfo = {
  name: 'USB DAC',
  api: 'host',
  driver: 'wasapi',
  openModes: ['shared', 'exclusive'],
  dsdStrategies: ['native', 'dop', 'pcm'],
};
const hdmi: OutputInfo = { name: 'Kitchen HDMI', api: 'host', openModes: ['shared'] };

// A stand-in for the endpoint daemon behind the window's bridge: it plays
// through whatever device the last configure named.
function installDaemon(options: { degraded?: string[] } = {}) {
  const requests: Array<Record<string, unknown>> = [];
  let device: string | null = null;
  let mode = 'shared';
  const status = () => ({
    positionMs: 0,
    accurate: true,
    state: 'idle',
    bitPerfect: true,
    bitPerfectReason: null,
    outputMode: mode,
    outputDsd: null,
    outputDegraded: device ? (options.degraded ?? []) : [],
    device,
    actualFormat: device ? { sampleFormat: 'pcm', rate: 44100, bits: 16, channels: 2 } : null,
    fallbackReason: null,
    dspLatencyFrames: 0,
    levels: null,
    spectrum: null,
    outputCadence: null,
  });
  window.__CORVANTIQUE_SHELL__ = {
    invoke: async (command, args) => {
      if (command === 'endpoint_info')
        return { endpointId: 'ep-local', name: 'This PC', protoVersion: 1, capabilities: [], outputs: [speakers, usbDac] };
      if (command === 'list_outputs') return [speakers, usbDac];
      if (command !== 'send') throw new Error('unknown.command|');
      const request = (args as { request: Record<string, unknown> }).request;
      requests.push(request);
      if (request.cmd === 'configure') {
        device = String(request.output);
        mode = String(request.mode);
      }
      if (request.cmd === 'releaseOutput') device = null;
      return status();
    },
  };
  return {
    configures: () => requests.filter((r) => r.cmd === 'configure'),
    // The player's ticks: each asks the endpoint's status.
    ticks: () => requests.filter((r) => r.cmd === 'ping').length,
  };
}

function serve(options: { rows?: unknown[]; refusePut?: boolean } = {}) {
  const rows = options.rows ?? [];
  return fakeFetch((r: SeenRequest) => {
    const route = `${r.method} ${r.path}`;
    if (route === 'GET /api/v1/auth/session') return { body: { user: { username: 'owner' } } };
    if (route === 'GET /api/v1/zones') return { body: [{ id: 'local', name: 'Here', kind: 'local', endpoints: [{ id: 'ep-local' }] }] };
    if (route === 'GET /api/v1/zones/local/queue')
      return { body: { state: { currentItemId: null, positionMs: 0, status: 'stopped', repeat: 'off', shuffle: false }, items: [] } };
    if (route === 'GET /api/v1/endpoints')
      return {
        body: [
          { id: 'ep-local', name: 'This PC', outputs: [speakers] },
          { id: 'ep-remote', name: 'Kitchen PC', outputs: [hdmi] },
        ],
      };
    if (route === 'GET /api/v1/endpoints/ep-local/outputs') return { body: rows };
    if (route === 'GET /api/v1/endpoints/ep-remote/outputs') return { body: [] };
    if (route === 'PUT /api/v1/endpoints/ep-local/outputs' || route === 'PUT /api/v1/endpoints/ep-remote/outputs')
      return options.refusePut ? { status: 400, body: envelope('validation.rate_not_offered') } : { body: {} };
    if (route === 'GET /api/v1/system/info')
      return { body: { upsampleRates: [96000], upsampleFilters: ['soft', 'long'], dsdModes: ['native', 'dop', 'pcm'] } };
    if (r.method === 'POST') return { status: 204 };
    return { status: 404, body: envelope('not_found.route') };
  });
}

function mount() {
  const cache = createQueryCache();
  render(
    <QueryClientProvider client={cache}>
      <I18nProvider>
        <PlayerProvider>
          <AudioTab />
        </PlayerProvider>
      </I18nProvider>
    </QueryClientProvider>,
  );
}

const puts = (seen: SeenRequest[]) => seen.filter((r) => r.method === 'PUT').map((r) => r.body);
const deviceRow = async (endpoint: string, key: string) => {
  const section = await waitFor(() => {
    const found = document.querySelector(`[data-endpoint="${endpoint}"] [data-device="${key}"]`);
    if (!found) throw new Error(`no row ${key}`);
    return found as HTMLElement;
  });
  return within(section);
};

beforeEach(() => {
  storage.setServer(SERVER);
  storage.setToken('tok');
  storage.setLanguage('en');
  selectedZone.reset();
});
afterEach(() => {
  delete window.__CORVANTIQUE_SHELL__;
});

describe('the audio tab in the desktop window', () => {
  it('configures the stored active device once at start and shows what plays', async () => {
    const daemon = installDaemon({ degraded: ['mode', 'volume'] });
    serve({ rows: [{ device: 'host:USB DAC', isActive: true, mode: 'exclusive' }] });
    mount();
    const card = within(await screen.findByRole('region', { name: 'Audio output' }));
    await card.findByText('USB DAC');
    expect(card.getByText('Around the mixer')).toBeTruthy();
    expect(card.getByText('44100 Hz · 16 bit · 2 ch')).toBeTruthy();
    expect(card.getByText('Not applied as requested: open mode, DAC volume')).toBeTruthy();
    // later ticks bring the same status: no second configure (the third
    // tick is asked once the first two were answered)
    const ticks = daemon.ticks();
    await waitFor(() => expect(daemon.ticks()).toBeGreaterThanOrEqual(ticks + 3));
    expect(daemon.configures()).toEqual([
      expect.objectContaining({ output: 'USB DAC', nativeOutput: '', mode: 'exclusive', dsd: 'pcm', volumeMode: 'software' }),
    ]);
  });

  it('after a release the card says so until a device opens again', async () => {
    installDaemon();
    serve();
    mount();
    const card = within(await screen.findByRole('region', { name: 'Audio output' }));
    fireEvent.click(await card.findByRole('button', { name: 'Release the output' }));
    await card.findByText(/You released the output/);
    expect(card.getByText('No output device')).toBeTruthy();
  });

  it('"Play through this" is offered for the live local devices only, saves active, then configures at once', async () => {
    const daemon = installDaemon();
    const { seen } = serve();
    mount();
    const remote = await deviceRow('ep-remote', 'host:Kitchen HDMI');
    expect(remote.queryByRole('button', { name: 'Play through this' })).toBeNull();
    await screen.findByText(/only these settings are saved here/);

    const row = await deviceRow('ep-local', 'host:USB DAC');
    await waitFor(() => expect(daemon.configures().length).toBe(1));
    fireEvent.click(row.getByRole('button', { name: 'Play through this' }));
    await waitFor(() => expect(daemon.configures().length).toBe(2));
    expect(puts(seen)).toEqual([{ device: 'host:USB DAC', dsd: 'pcm', activate: true }]);
    expect(daemon.configures()[1]).toMatchObject({ output: 'USB DAC', mode: 'shared', dsd: 'pcm' });
  });

  it('a refused "Play through this" shows the error and configures nothing', async () => {
    const daemon = installDaemon();
    serve({ refusePut: true });
    mount();
    const row = await deviceRow('ep-local', 'host:USB DAC');
    await waitFor(() => expect(daemon.configures().length).toBe(1));
    fireEvent.click(row.getByRole('button', { name: 'Play through this' }));
    await screen.findByText('That rate is not in the “Up-sample to” list - choose another one.');
    expect(daemon.configures().length).toBe(1);
  });
});

describe('the per-device dialog', () => {
  it('saves the edited values, not active, and closes at once', async () => {
    installDaemon();
    const { seen } = serve({ rows: [{ device: 'host:Speakers', label: 'Desk' }] });
    mount();
    const row = await deviceRow('ep-local', 'host:Speakers');
    await row.findByText('Desk');
    fireEvent.click(row.getByRole('button', { name: 'Configure' }));
    const dialog = within(await screen.findByRole('dialog', { name: 'Speakers settings' }));
    fireEvent.click(dialog.getByRole('button', { name: 'DoP' }));
    // DoP needs the device to itself
    expect(dialog.getByRole('button', { name: 'Around the mixer' }).getAttribute('aria-pressed')).toBe('true');
    expect(dialog.getByText('follows the DSD axis')).toBeTruthy();
    fireEvent.change(dialog.getByLabelText('Up-sample to'), { target: { value: '96000' } });
    expect((dialog.getByLabelText('Filter') as HTMLSelectElement).value).toBe('soft');
    fireEvent.change(dialog.getByLabelText('Name in this app'), { target: { value: '   ' } });
    expect(dialog.getByText(/The policy starts with the next track/)).toBeTruthy();
    fireEvent.click(dialog.getByRole('button', { name: 'Save' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() =>
      expect(puts(seen)).toEqual([{ device: 'host:Speakers', dsd: 'dop', upsample: { hz: 96000, filter: 'soft' }, activate: false }]),
    );
  });

  it('a device with one open path has no open-path section; Escape closes it', async () => {
    installDaemon();
    serve();
    mount();
    const row = await deviceRow('ep-remote', 'host:Kitchen HDMI');
    fireEvent.click(row.getByRole('button', { name: 'Configure' }));
    const dialog = within(await screen.findByRole('dialog', { name: 'Kitchen HDMI settings' }));
    expect(dialog.queryByText('Open path')).toBeNull();
    expect(dialog.getByText('Neither this output nor this server conducts DSD.')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a failed save shows its text in the card', async () => {
    installDaemon();
    serve({ refusePut: true });
    mount();
    const row = await deviceRow('ep-remote', 'host:Kitchen HDMI');
    fireEvent.click(row.getByRole('button', { name: 'Configure' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Save' }));
    await screen.findByText('That rate is not in the “Up-sample to” list - choose another one.');
  });
});

describe('the audio output card before any status', () => {
  it.each([
    {
      name: 'a backend that could not be made',
      factory: () => {
        throw new Error('no module');
      },
      bridge: undefined,
      text: "The app's audio module did not start - the output list was never read. Reason: no module",
    },
    {
      name: 'a daemon that cannot start, in the refusal words',
      bridge: async () => {
        throw 'endpoint.daemon_not_found|corvantique-endpoint';
      },
      text: 'The audio endpoint is not running: The endpoint daemon program is missing next to the application.',
    },
    {
      name: 'an endpoint that lists no outputs',
      bridge: async (command: string) => {
        if (command === 'endpoint_info') return { endpointId: 'ep-local', outputs: [] };
        throw 'endpoint.no_connection|';
      },
      text: /No audio output was found on this machine/,
    },
  ])('$name', async ({ factory, bridge, text }) => {
    if (bridge) window.__CORVANTIQUE_SHELL__ = { invoke: bridge };
    serve();
    const cache = createQueryCache();
    render(
      <QueryClientProvider client={cache}>
        <I18nProvider>
          <PlayerProvider {...(factory ? { backendFactory: factory } : {})}>
            <AudioTab />
          </PlayerProvider>
        </I18nProvider>
      </QueryClientProvider>,
    );
    const card = within(await screen.findByRole('region', { name: 'Audio output' }));
    await card.findByText(text);
  });
});

describe('the audio tab in a browser', () => {
  it('says output control lives in the desktop app', async () => {
    serve();
    mount();
    await screen.findByText('Output control is available in the desktop app');
  });
});
