import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { storage } from '../storage';
import { envelope, routeServer } from '../test/fakeFetch';
import { renderSignedIn, TEST_SERVER } from '../test/renderWith';
import { MetadataCard, ServerCard } from './ServicesTab';

afterEach(() => vi.unstubAllGlobals());

const stored = { egress: false, contact: '', counts: { queued: 1200, found: 3, notFound: 2, refused: 1, error: 4 } };

describe('external metadata card', () => {
  const save = () => screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
  const contact = () => screen.getByLabelText('Contact for the User-Agent') as HTMLInputElement;

  it('keeps save disabled until a value differs from the stored one, and back', async () => {
    routeServer({ 'GET /api/v1/metadata/config': () => ({ body: stored }) });
    renderSignedIn(<MetadataCard />);
    expect(screen.getByText('Loading…')).toBeTruthy();
    expect(await screen.findByText('Nothing leaves this server.')).toBeTruthy();
    expect(screen.getByTestId('metadata-counts').textContent).toBe('Waiting: 1,200 · Found: 3 · Not found: 2 · Problems: 5');
    expect(save().disabled).toBe(true);
    fireEvent.change(contact(), { target: { value: 'me@example.org' } });
    expect(save().disabled).toBe(false);
    fireEvent.change(contact(), { target: { value: '' } });
    expect(save().disabled).toBe(true);
    fireEvent.click(screen.getByRole('switch'));
    expect(save().disabled).toBe(false);
    expect(contact().maxLength).toBe(200);
  });

  it('shows the refusal of egress without a contact and keeps the edit', async () => {
    routeServer({
      'GET /api/v1/metadata/config': () => ({ body: stored }),
      'PUT /api/v1/metadata/config': () => ({ status: 400, body: envelope('validation.field', 'egress requires a contact') }),
    });
    renderSignedIn(<MetadataCard />);
    fireEvent.click(await screen.findByRole('switch'));
    fireEvent.click(save());
    expect(await screen.findByRole('alert')).toBeTruthy();
    expect((screen.getByRole('switch') as HTMLInputElement).checked).toBe(true);
    expect(save().disabled).toBe(false);
  });

  it('shows the answer of a save as the stored configuration', async () => {
    const { seen } = routeServer({
      'GET /api/v1/metadata/config': () => ({ body: stored }),
      'PUT /api/v1/metadata/config': (r) => ({ body: { ...stored, ...(r.body as object) } }),
    });
    renderSignedIn(<MetadataCard />);
    fireEvent.click(await screen.findByRole('switch'));
    fireEvent.change(contact(), { target: { value: 'me@example.org' } });
    fireEvent.click(save());
    expect(await screen.findByText('Requests go out about once a second.')).toBeTruthy();
    expect(save().disabled).toBe(true);
    expect(seen.find((r) => r.method === 'PUT')?.body).toEqual({ egress: true, contact: 'me@example.org' });
  });

  it('shows a failed read in the card', async () => {
    routeServer({ 'GET /api/v1/metadata/config': () => ({ status: 500, body: envelope('internal.database') }) });
    renderSignedIn(<MetadataCard />);
    expect((await screen.findByRole('alert', {}, { timeout: 8000 })).textContent).toBe('The server could not read its database.');
    expect(screen.queryByRole('switch')).toBeNull();
  });
});

describe('server card', () => {
  const field = () => screen.getByLabelText('Server address') as HTMLInputElement;
  const save = () => screen.getByRole('button', { name: 'Save address' }) as HTMLButtonElement;

  it.each([
    ['a host and port', '192.168.1.20:22050', 'Address saved', 'http://192.168.1.20:22050'],
    ['no address at all', 'http://', 'This does not look like a server address.', TEST_SERVER],
  ])('saving %s', async (_, typed, note, kept) => {
    routeServer({});
    renderSignedIn(<ServerCard />);
    await waitFor(() => expect(field().value).toBe(TEST_SERVER));
    expect(save().disabled).toBe(true);
    fireEvent.change(field(), { target: { value: typed } });
    fireEvent.click(save());
    expect(screen.getByText(note)).toBeTruthy();
    expect(storage.server()).toBe(kept);
    fireEvent.change(field(), { target: { value: `${typed}1` } });
    expect(screen.queryByText(note)).toBeNull();
  });
});
