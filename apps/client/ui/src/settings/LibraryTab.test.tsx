import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { keys } from '../api/keys';
import { dispatchEvent } from '../events/dispatch';
import { envelope, routeServer } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { LibraryFoldersCard, ScanCard } from './LibraryTab';

afterEach(() => vi.unstubAllGlobals());

const server = routeServer;

describe('scan card', () => {
  it('follows scan.progress events to the end and then reads the jobs again', async () => {
    let jobReads = 0;
    server({
      'GET /api/v1/library/scan/jobs/active': () => ({ body: 'null' }),
      'GET /api/v1/library/scan/jobs': () => {
        jobReads += 1;
        return { body: [] };
      },
    });
    const { cache } = renderSignedIn(<ScanCard channelOpen />);
    expect((await screen.findByTestId('scan-idle')).textContent).toContain('No scan is running');
    const send = (payload: object) =>
      act(() => dispatchEvent({ topic: 'scan.progress', payload } as never, { cache, selectedZone: 'local' }));

    const cases: [object, string, string][] = [
      [{ phase: 'walking', filesSeen: 1234, filesTotal: 0 }, 'Walking folders1,234 of 0', '0'],
      [{ phase: 'probing', filesSeen: 250, filesTotal: 1000 }, 'Reading files250 of 1,000', '25'],
      [{ phase: 'applying', filesSeen: 1500, filesTotal: 1000 }, 'Writing to the database1,500 of 1,000', '100'],
    ];
    for (const [payload, text, percent] of cases) {
      send(payload);
      const panel = await screen.findByTestId('scan-progress');
      expect(panel.textContent?.replace(/\s/g, '')).toBe(text.replace(/\s/g, ''));
      expect(within(panel).getByRole('progressbar').getAttribute('aria-valuenow')).toBe(percent);
    }
    const before = jobReads;
    send({ finished: true });
    expect(await screen.findByTestId('scan-idle')).toBeTruthy();
    await waitFor(() => expect(jobReads).toBeGreaterThan(before));
    expect(cache.getQueryData(keys.scanProgress())).toBeNull();
  });

  it('shows the active job while no event has come, and the newest job with its error counts', async () => {
    server({
      'GET /api/v1/library/scan/jobs/active': () => ({
        body: { id: 'j2', state: 'running', phase: 'images', filesSeen: 5, filesTotal: 10 },
      }),
      'GET /api/v1/library/scan/jobs': () => ({
        body: [
          { id: 'j2', state: 'running', startedAt: '2026-01-02T03:04:05Z', filesSeen: 5, errors: 12 },
          { id: 'j1', state: 'finished', startedAt: '2026-01-01T03:04:05Z', filesSeen: 9, errors: 0 },
        ],
      }),
      'GET /api/v1/library/scan/jobs/j2/errors': (r) => ({
        body:
          r.url.searchParams.get('resolved') === 'false'
            ? [
                { id: 'a', scanJobId: 'j2', kind: 'probe_failed', message: 'm', path: '/a', createdAt: 'x', lost: true },
                { id: 'b', scanJobId: 'j2', kind: 'cue_no_file', message: 'n', path: '/b', createdAt: 'x', lost: false },
                { id: 'c', scanJobId: 'j2', kind: 'cue_no_file', message: 'n', path: '/c', createdAt: 'x', lost: false },
              ]
            : Array.from({ length: 12 }, (_, i) => ({
                id: `e${i}`,
                scanJobId: 'j2',
                kind: 'probe_failed',
                message: 'bad',
                path: `/m/${i}.flac`,
                createdAt: 'x',
              })),
      }),
    });
    renderSignedIn(<ScanCard channelOpen />);
    const panel = await screen.findByTestId('scan-progress');
    expect(panel.textContent).toContain('Building covers');
    expect(within(panel).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('50');
    expect(await screen.findByText('Not in the library: 1')).toBeTruthy();
    expect(screen.getByText('Notes - the music still plays: 2')).toBeTruthy();
    expect(screen.getAllByTestId('scan-job')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Previous scan' }));
    expect(screen.getAllByTestId('scan-job')).toHaveLength(2);
    // The running job says what it does; a scan without errors offers none.
    const [running, done] = screen.getAllByTestId('scan-job');
    expect(running.textContent).toContain('Scanning: Building covers, 5 files counted so far');
    expect(within(done).queryByRole('button', { name: 'Show errors' })).toBeNull();

    fireEvent.click(within(screen.getAllByTestId('scan-job')[0]).getByRole('button', { name: 'Show errors' }));
    const group = await screen.findByTestId('error-group');
    expect(group.textContent).toContain('12 errors');
    expect(within(group).getAllByRole('listitem')).toHaveLength(1);
    fireEvent.click(within(group).getByRole('button', { name: 'Show more' }));
    expect(within(group).getAllByRole('listitem')).toHaveLength(12);
  });
});

describe('scan jobs in words', () => {
  it.each([
    [{ id: 'q', state: 'queued', filesSeen: 0 }, null, 'Waiting for its turn'],
    [
      { id: 'r', state: 'running', filesSeen: 0, phase: 'walking' },
      { id: 'r', state: 'running', phase: 'walking', filesSeen: 0 },
      'Scanning: Walking folders, no files counted yet',
    ],
    [
      { id: 'q', state: 'queued', filesSeen: 0 },
      { id: 'q', state: 'running', phase: 'probing', filesSeen: 1 },
      'Scanning: Reading files, 1 file counted so far',
    ],
  ])('%j with the active job %j reads "%s"', async (job, active, text) => {
    server({
      'GET /api/v1/library/scan/jobs/active': () => ({ body: active ?? 'null' }),
      'GET /api/v1/library/scan/jobs': () => ({ body: [{ startedAt: '2026-01-02T03:04:05Z', errors: 0, ...job }] }),
      'GET /api/v1/library/scan/jobs/q/errors': () => ({ body: [] }),
      'GET /api/v1/library/scan/jobs/r/errors': () => ({ body: [] }),
    });
    renderSignedIn(<ScanCard channelOpen />);
    await waitFor(() => expect(screen.getByTestId('scan-job').textContent).toContain(text));
    expect(screen.getByTestId('scan-job').textContent).not.toMatch(/Queued|no files$/);
  });
});

describe('library folders card', () => {
  it('adds a path, asks for its quick scan and keeps it when the scan is refused', async () => {
    const paths: object[] = [];
    const { seen } = server({
      'GET /api/v1/library/paths': () => ({ body: paths }),
      'POST /api/v1/library/paths': (r) => {
        const p = { id: 'p1', path: (r.body as { path: string }).path, enabled: true, files: 0, missingFiles: 0 };
        paths.push(p);
        return { status: 201, body: p };
      },
      'POST /api/v1/library/scan': () => ({ status: 409, body: envelope('library.scan_running', 'busy') }),
    });
    renderSignedIn(<LibraryFoldersCard />);
    fireEvent.change(screen.getByPlaceholderText('C:\\Music or /srv/music'), { target: { value: '  /srv/music  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect((await screen.findByRole('alert')).textContent).toContain('A scan is already running.');
    const row = await screen.findByTestId('library-path');
    expect(row.textContent).toContain('/srv/music');
    expect(row.textContent).toContain('Access not checked yet');
    expect(row.textContent).toContain('Never scanned');
    const scan = seen.find((r) => r.method === 'POST' && r.path === '/api/v1/library/scan');
    expect(scan?.body).toMatchObject({ pathId: 'p1', mode: 'quick' });
    expect(seen.find((r) => r.method === 'POST' && r.path === '/api/v1/library/paths')?.body).toEqual({ path: '/srv/music' });
    expect((screen.getByPlaceholderText('C:\\Music or /srv/music') as HTMLInputElement).value).toBe('');
  });

  it.each([
    ['hidden while nothing is missing and the setting is off', 0, false, false],
    ['shown when files are missing', 3, false, true],
    ['kept while the setting is on', 0, true, true],
  ])('show-missing row: %s', async (_, missing, on, shown) => {
    if (on) window.localStorage.setItem('corvantique.showMissing', '1');
    server({
      'GET /api/v1/library/paths': () => ({
        body: [{ id: 'p', path: '/m', enabled: true, files: 4, missingFiles: missing, rootAccessible: true }],
      }),
    });
    renderSignedIn(<LibraryFoldersCard />);
    expect(await screen.findByText('Folder is reachable')).toBeTruthy();
    expect(screen.queryByRole('switch') !== null).toBe(shown);
  });

  it('removes a path only once asked again, saying what becomes of its user data', async () => {
    const { seen } = server({
      'GET /api/v1/library/paths': () => ({ body: [{ id: 'p1', path: '/old/disk', enabled: true, files: 3, missingFiles: 0 }] }),
      'DELETE /api/v1/library/paths/p1': () => ({ status: 204, body: '' }),
    });
    renderSignedIn(<LibraryFoldersCard />);
    const row = await screen.findByTestId('library-path');
    fireEvent.click(within(row).getByRole('button', { name: 'Remove' }));
    expect(within(row).getByRole('note').textContent).toBe(
      'Its tracks leave the library. Your favorites, ratings, history and playlist entries for them are kept for a year and come back when the same files are added from another folder.',
    );
    expect(seen.some((r) => r.method === 'DELETE')).toBe(false);
    fireEvent.click(within(row).getByRole('button', { name: 'Cancel' }));
    expect(within(row).queryByRole('note')).toBeNull();
    expect(seen.some((r) => r.method === 'DELETE')).toBe(false);
    fireEvent.click(within(row).getByRole('button', { name: 'Remove' }));
    fireEvent.click(within(row).getByRole('button', { name: 'Remove from the library' }));
    await waitFor(() => expect(seen.filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual(['/api/v1/library/paths/p1']));
  });

  it('picks a folder with the server browser and adds it', async () => {
    const { seen } = server({
      'GET /api/v1/library/paths': () => ({ body: [] }),
      'GET /api/v1/fs/roots': () => ({ body: { roots: [{ path: '/srv', label: 'srv', kind: 'local', accessible: true }] } }),
      'GET /api/v1/fs/directories': (r) => ({
        body: {
          entries: r.url.searchParams.get('path') === '/srv' ? [{ name: 'music', path: '/srv/music' }] : [],
          truncated: false,
        },
      }),
      'POST /api/v1/library/paths': () => ({ status: 201, body: { id: 'p9', path: '/srv/music', enabled: true } }),
      'POST /api/v1/library/scan': () => ({ status: 202, body: { id: 'j' } }),
    });
    renderSignedIn(<LibraryFoldersCard />);
    fireEvent.click(screen.getByRole('button', { name: 'Browse…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Folder on the server' });
    expect((within(dialog).getByRole('button', { name: 'Choose this folder' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(await within(dialog).findByRole('button', { name: 'srv' }));
    fireEvent.click(await within(dialog).findByRole('button', { name: 'music' }));
    expect(await within(dialog).findByText('No subfolders here')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Choose this folder' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() =>
      expect(seen.find((r) => r.method === 'POST' && r.path === '/api/v1/library/paths')?.body).toEqual({ path: '/srv/music' }),
    );
  });
});
