import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { routeServer } from '../test/fakeFetch';
import { renderSignedIn, TEST_SERVER } from '../test/renderWith';
import { AboutTab, dsdRateText, PROJECT_SITE } from './AboutTab';

afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__CORVANTIQUE_SHELL__;
});

const info = {
  name: 'corvantique-server',
  version: '0.2.1',
  apiVersion: 1,
  transcodeFormats: ['flac', 'opus'],
  dsdModes: ['native', 'dop'],
  upsampleRates: [88200, 192000],
  dsdUpsampleRates: [5_644_800, 8_467_200],
  dsdConvertOrders: [],
};

describe('about tab', () => {
  it('names the server, the endpoints and the audio path from the system information', async () => {
    routeServer({
      'GET /api/v1/system/info': () => ({ body: info }),
      'GET /api/v1/endpoints': () => ({
        body: [
          { id: 'ep_1', name: 'Desk PC', outputs: [{ name: 'a' }, { name: 'b' }], lastSeenAt: null },
          { id: 'ep_2', name: 'Attic', outputs: [], lastSeenAt: null },
        ],
      }),
    });
    renderSignedIn(<AboutTab />);
    const server = await screen.findByText(/corvantique-server 0\.2\.1, API 1/);
    expect(server.closest('li')!.textContent).toContain(TEST_SERVER);
    const endpoints = await screen.findAllByTestId('about-endpoint');
    expect(endpoints.map((e) => e.textContent)).toEqual([
      'Audio endpoint Desk PC 2 outputs · no heartbeat yet',
      'Audio endpoint Attic no outputs · no heartbeat yet',
    ]);
    const trail = screen.getByTestId('about-trail');
    const groups = within(trail)
      .getAllByRole('heading', { level: 3 })
      .map((h) => [h.textContent, [...h.parentElement!.querySelectorAll('.badge')].map((b) => b.textContent)]);
    // The empty PCM-to-DSD group is left out.
    expect(groups).toEqual([
      ['DSD recordings', ['Native', 'DoP']],
      ['PCM upsampling', ['88.2 kHz', '192 kHz']],
      ['DSD upsampling', ['DSD128', '8.47 MHz']],
      ['Transcode', ['flac', 'opus']],
    ]);
    expect(screen.getByText('Version unavailable')).toBeTruthy();
    expect(screen.getByText('Window in a browser')).toBeTruthy();
    const site = screen.getByRole('link', { name: 'Project website' });
    expect([site.getAttribute('href'), site.getAttribute('target'), site.getAttribute('rel')]).toEqual([
      PROJECT_SITE,
      '_blank',
      'noopener noreferrer',
    ]);
  });

  it('says the server was not seen, the registry is empty, and drops the audio path card', async () => {
    routeServer({
      'GET /api/v1/system/info': () => ({ status: 503, body: 'down' }),
      'GET /api/v1/endpoints': () => ({ body: [] }),
    });
    renderSignedIn(<AboutTab />);
    expect(await screen.findByText(/The server has not seen an output yet/)).toBeTruthy();
    expect(screen.getByTestId('about-server').textContent).toContain('not seen yet');
    expect(screen.queryByTestId('about-trail')).toBeNull();
  });

  it('in the desktop window shows the client version and the data folder, and why opening it failed', async () => {
    routeServer({ 'GET /api/v1/system/info': () => ({ body: info }), 'GET /api/v1/endpoints': () => ({ body: [] }) });
    const calls: string[] = [];
    window.__CORVANTIQUE_SHELL__ = {
      appVersion: () => Promise.resolve('0.2.1'),
      invoke: (command: string) => {
        calls.push(command);
        if (command === 'shell_data_dir') return Promise.resolve('/home/u/data');
        if (command === 'open_data_dir') return Promise.reject(new Error('no file manager'));
        return Promise.resolve(null);
      },
    };
    renderSignedIn(<AboutTab />);
    expect(await screen.findByText('Version 0.2.1')).toBeTruthy();
    expect(screen.getByText('App on this computer')).toBeTruthy();
    expect(await screen.findByText('/home/u/data')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open folder' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Could not open: no file manager');
    expect(calls.filter((c) => c.endsWith('data_dir'))).toEqual(['shell_data_dir', 'open_data_dir']);
  });
});

describe('DSD rate names', () => {
  it.each([
    [2_822_400, 'DSD64'],
    [11_289_600, 'DSD256'],
    [8_467_200, '8.47 MHz'],
    [6_144_000, '6.14 MHz'],
  ])('%i Hz is %s', (hz, text) => expect(dsdRateText(hz)).toBe(text));
});
