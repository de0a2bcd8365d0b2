import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { envelope, routeServer } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { CoverFilesCard, ResetCard } from './GeneralTab';

afterEach(() => vi.unstubAllGlobals());

const purgeButton = () => screen.getByRole('button', { name: 'Remove unused' }) as HTMLButtonElement;

describe('cover files card', () => {
  it.each([
    [
      'a store with unused files',
      { files: 3, bytes: 1536, removableFiles: 1, removableBytes: 2_621_440, dir: '/data/images' },
      ['Used on disk: 3 files · 1.5 KB', 'No longer used by any cover: 1 file · 2.5 MB', 'Server folder: /data/images'],
      false,
    ],
    [
      'an empty store',
      { files: 0, bytes: 0, removableFiles: 0, removableBytes: 0, dir: '/d' },
      ['Used on disk: no files · 0 B', 'No longer used by any cover: no files · 0 B'],
      true,
    ],
  ])('shows %s', async (_, store, lines, disabled) => {
    routeServer({ 'GET /api/v1/library/images/cache': () => ({ body: store }) });
    renderSignedIn(<CoverFilesCard />);
    for (const line of lines) expect(await screen.findByText(line)).toBeTruthy();
    expect(purgeButton().disabled).toBe(disabled);
  });

  it.each([
    ['removed files', { removedFiles: 2, removedBytes: 3072 }, 'Removed: 2 files · 3.0 KB'],
    ['nothing to remove', { removedFiles: 0, removedBytes: 0 }, 'Every file is used by a cover in the library'],
  ])('purge with %s tells so and reads the store again', async (_, answer, text) => {
    let reads = 0;
    const { seen } = routeServer({
      'GET /api/v1/library/images/cache': () => {
        reads += 1;
        return { body: { files: 2, bytes: 10, removableFiles: 2, removableBytes: 10, dir: '/d' } };
      },
      'POST /api/v1/library/images/cache/purge': () => ({ body: answer }),
    });
    renderSignedIn(<CoverFilesCard />);
    await screen.findByText('Server folder: /d');
    fireEvent.click(purgeButton());
    expect((await screen.findByRole('status')).textContent).toBe(text);
    await waitFor(() => expect(reads).toBe(2));
    expect(seen.filter((r) => r.path === '/api/v1/library/images/cache/purge')).toHaveLength(1);
  });

  it('shows the failed read in the card and offers no purge', async () => {
    routeServer({
      'GET /api/v1/library/images/cache': () => ({ status: 500, body: envelope('internal.database', 'boom') }),
    });
    renderSignedIn(<CoverFilesCard />);
    expect(screen.getByText('Loading…')).toBeTruthy();
    expect((await screen.findByRole('alert', {}, { timeout: 8000 })).textContent).toBe('The server could not read its database.');
    expect(purgeButton().disabled).toBe(true);
  });
});

describe('factory reset card', () => {
  const field = () => screen.getByLabelText('Owner password') as HTMLInputElement;
  const button = () => screen.getByRole('button', { name: 'Reset everything' }) as HTMLButtonElement;

  it('sends the password and replaces the form once the reset is accepted', async () => {
    const { seen } = routeServer({ 'POST /api/v1/system/reset': () => ({ status: 202, body: { revoked: 1 } }) });
    renderSignedIn(<ResetCard />);
    expect(button().disabled).toBe(true);
    fireEvent.change(field(), { target: { value: 'hunter2 ' } });
    expect(button().disabled).toBe(false);
    fireEvent.click(button());
    expect((await screen.findByRole('status')).textContent).toContain('Reset accepted, the server is stopping.');
    expect(screen.queryByLabelText('Owner password')).toBeNull();
    // Sent as typed: a password is never trimmed.
    expect(seen.find((r) => r.path === '/api/v1/system/reset')?.body).toEqual({ password: 'hunter2 ' });
  });

  it('keeps the form and shows the refusal beside the button on a wrong password', async () => {
    routeServer({
      'POST /api/v1/system/reset': () => ({ status: 401, body: envelope('auth.invalid_credentials', 'no') }),
    });
    renderSignedIn(<ResetCard />);
    fireEvent.change(field(), { target: { value: 'wrong' } });
    fireEvent.click(button());
    const form = button().closest('form')!;
    expect((await within(form).findByRole('alert')).textContent).toBe('Wrong username or password.');
    expect(field().value).toBe('wrong');
    expect(screen.queryByRole('status')).toBeNull();
  });
});
