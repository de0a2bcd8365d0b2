import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useQuery } from '@tanstack/react-query';
import { reads } from '../api/calls';
import { envelope, routeServer } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { ArtworkGallery, moveTo, originalAddress } from './ArtworkGallery';

afterEach(() => {
  vi.unstubAllGlobals();
});

const image = (id: string, over: object = {}) => ({
  id,
  url: `/api/v1/images/${id}?size=300`,
  width: 300,
  height: 300,
  dominantColor: '#123456',
  role: 'cover',
  source: 'tag',
  ...over,
});

const IMAGES = [image('a'), image('b', { role: 'back', source: 'sidecar' }), image('c', { role: 'booklet', source: 'upload' })];

// The gallery's own read, shown beside it: both render in the same pass.
function ImagesRead() {
  const q = useQuery(reads.ownerImages('album', 'al'));
  return q.isSuccess ? <p>{`${q.data.length} read`}</p> : null;
}

function gallery(routes: Parameters<typeof routeServer>[0] = {}, images: object[] = IMAGES) {
  let served = images;
  const server = routeServer({
    'GET /api/v1/library/albums/al/images': () => ({ body: served }),
    'GET /api/v1/images/a': () => ({ body: 'png', headers: { 'content-type': 'image/png' } }),
    'GET /api/v1/images/b': () => ({ body: 'png', headers: { 'content-type': 'image/png' } }),
    'GET /api/v1/images/c': () => ({ body: 'png', headers: { 'content-type': 'image/png' } }),
    'POST /api/v1/library/album/al/images/order': (r) => {
      const ids = (r.body as { imageIds: string[] }).imageIds;
      served = ids.map((id) => images.find((i) => (i as { id: string }).id === id)!);
      return { status: 204 };
    },
    ...routes,
  });
  renderSignedIn(
    <>
      <ArtworkGallery kind="album" id="al" />
      <ImagesRead />
    </>,
  );
  return server;
}

const tileIds = () => screen.getAllByTestId('artwork-tile').map((t) => t.getAttribute('data-image-id'));

function drag(from: number, to: number) {
  const tiles = screen.getAllByTestId('artwork-tile');
  fireEvent.dragStart(tiles[from]);
  fireEvent.dragOver(tiles[to]);
  fireEvent.drop(tiles[to]);
}

describe('moving one id', () => {
  it.each([
    ['last to first', 2, 0, ['c', 'a', 'b']],
    ['first to last', 0, 2, ['b', 'c', 'a']],
    ['one step down', 0, 1, ['b', 'a', 'c']],
    ['onto itself', 1, 1, null],
    ['out of range', 3, 0, null],
  ])('%s', (_, from, to, want) => {
    expect(moveTo(['a', 'b', 'c'], from, to)).toEqual(want);
  });
});

describe('the full-size address', () => {
  it.each([
    ['/api/v1/images/x?size=300', '/api/v1/images/x?size=original'],
    ['/api/v1/images/x?size=64&v=2', '/api/v1/images/x?size=original&v=2'],
    ['/api/v1/images/x', '/api/v1/images/x?size=original'],
  ])('%s', (url, want) => {
    expect(originalAddress(url)).toBe(want);
  });
});

describe('the artwork gallery', () => {
  it('is not shown for a single picture', async () => {
    gallery({}, [image('a')]);
    await screen.findByText('1 read');
    expect(screen.queryByRole('heading', { name: 'Artwork' })).toBeNull();
  });

  it('shows role and source badges, and a remove button only on uploads', async () => {
    gallery();
    await screen.findByRole('heading', { name: 'Artwork' });
    const tiles = screen.getAllByTestId('artwork-tile');
    expect(within(tiles[1]).getByText('Back')).toBeTruthy();
    expect(within(tiles[1]).getByText('from folder')).toBeTruthy();
    expect(tiles.map((t) => within(t).queryByRole('button', { name: 'Remove this picture' }) !== null)).toEqual([false, false, true]);
  });

  it('dropping a tile on another sends the new order and shows it', async () => {
    const { seen } = gallery();
    await screen.findByRole('heading', { name: 'Artwork' });
    drag(2, 0);
    expect(tileIds()).toEqual(['c', 'a', 'b']);
    await waitFor(() => expect(seen.find((r) => r.path.endsWith('/images/order'))?.body).toEqual({ imageIds: ['c', 'a', 'b'] }));
    await waitFor(() => expect(seen.filter((r) => r.path === '/api/v1/library/albums/al/images').length).toBe(2));
    expect(tileIds()).toEqual(['c', 'a', 'b']);
  });

  it('a refused order goes back to what the server says', async () => {
    const { seen } = gallery({
      'POST /api/v1/library/album/al/images/order': () => ({ status: 409, body: envelope('library.image_order_mismatch') }),
    });
    await screen.findByRole('heading', { name: 'Artwork' });
    drag(0, 2);
    await waitFor(() => expect(seen.some((r) => r.path.endsWith('/images/order'))).toBe(true));
    await waitFor(() => expect(tileIds()).toEqual(['a', 'b', 'c']));
    expect(await screen.findByRole('alert')).toBeTruthy();
  });

  it('dropping a tile on itself sends nothing', async () => {
    const { seen } = gallery();
    await screen.findByRole('heading', { name: 'Artwork' });
    drag(1, 1);
    // A real move after it: the first order sent is the move's.
    drag(2, 0);
    await waitFor(() => expect(seen.some((r) => r.path.endsWith('/images/order'))).toBe(true));
    expect(seen.filter((r) => r.path.endsWith('/images/order')).map((r) => r.body)).toEqual([{ imageIds: ['c', 'a', 'b'] }]);
  });

  it('resets the order and removes an uploaded picture', async () => {
    const { seen } = gallery({
      'DELETE /api/v1/library/album/al/images/order': () => ({ status: 204 }),
      'DELETE /api/v1/library/album/al/images/c': () => ({ status: 204 }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Reset order' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove this picture' }));
    await waitFor(() =>
      expect(seen.filter((r) => r.method === 'DELETE').map((r) => r.path)).toEqual([
        '/api/v1/library/album/al/images/order',
        '/api/v1/library/album/al/images/c',
      ]),
    );
  });
});

describe('the lightbox', () => {
  const open = async (index: number) => {
    const { seen } = gallery();
    await screen.findByRole('heading', { name: 'Artwork' });
    const opener = screen.getAllByRole('button', { name: 'Open picture' })[index];
    opener.focus();
    fireEvent.click(opener);
    return { seen, opener, dialog: await screen.findByRole('dialog') };
  };
  const counter = () => within(screen.getByRole('dialog')).getByText(/^\d+ \/ \d+$/).textContent;

  it.each([
    ['ArrowRight steps on', 0, ['ArrowRight'], '2 / 3'],
    ['ArrowRight wraps from the last', 2, ['ArrowRight'], '1 / 3'],
    ['ArrowLeft wraps from the first', 0, ['ArrowLeft'], '3 / 3'],
    ['there and back', 1, ['ArrowLeft', 'ArrowRight', 'ArrowRight'], '3 / 3'],
  ])('%s', async (_, start, keys, want) => {
    await open(start);
    for (const key of keys) fireEvent.keyDown(document, { key });
    expect(counter()).toBe(want);
  });

  it('the buttons step and wrap too', async () => {
    await open(2);
    fireEvent.click(screen.getByRole('button', { name: 'Next picture' }));
    expect(counter()).toBe('1 / 3');
    fireEvent.click(screen.getByRole('button', { name: 'Previous picture' }));
    expect(counter()).toBe('3 / 3');
  });

  it('fetches the original size and shows the badges of the picture', async () => {
    const { seen, dialog } = await open(1);
    expect(within(dialog).getByText('Back')).toBeTruthy();
    await waitFor(() =>
      expect(seen.some((r) => r.path === '/api/v1/images/b' && r.url.searchParams.get('size') === 'original')).toBe(true),
    );
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['a press on the backdrop', () => fireEvent.click(screen.getByTestId('lightbox-backdrop'))],
  ])('%s closes it and focus returns to the tile', async (_, close) => {
    const { opener, dialog } = await open(1);
    expect(document.activeElement).toBe(dialog);
    close();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('a press inside the picture does not close it', async () => {
    const { dialog } = await open(0);
    fireEvent.click(dialog);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });
});
