import { QueryClientProvider } from '@tanstack/react-query';
import { act, render, screen } from '@testing-library/react';
import { memo, useState } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { createQueryCache } from '../api/cache';
import { I18nProvider } from '../i18n/I18nProvider';
import { storage } from '../storage';
import { fakeFetch, type SeenRequest } from '../test/fakeFetch';
import { selectedZone } from '../zones/selectedZone';
import { BrowserBackend } from './browserBackend';
import { PlayerProvider, usePlayer, type Player } from './PlayerProvider';

const SERVER = 'http://127.0.0.1:22050';
const VIEW = {
  state: { currentItemId: 'i1', positionMs: 0, status: 'paused', repeat: 'off', shuffle: false },
  items: [{ id: 'i1', trackId: 't1', title: 'First', artist: 'Ana', durationMs: 200_000 }],
};

// Every value the screens were handed, in order.
const handed: Player[] = [];

// A screen that reads the player and nothing else: memo keeps it from
// re-rendering with its parent, so it renders only for a new value.
const Reader = memo(function Reader() {
  const player = usePlayer();
  if (handed[handed.length - 1] !== player) handed.push(player);
  return <span data-testid="current">{player.current?.title ?? 'none'}</span>;
});

let rerenderParent: () => void = () => undefined;

function Parent() {
  const [, setTurn] = useState(0);
  rerenderParent = () => setTurn((n) => n + 1);
  const [backend] = useState(
    () => new BrowserBackend(document.createElement('audio'), { needsRefresh: () => false, renew: async () => undefined }),
  );
  return (
    <PlayerProvider backendFactory={() => backend}>
      <Reader />
    </PlayerProvider>
  );
}

beforeEach(() => {
  handed.length = 0;
  storage.setServer(SERVER);
  storage.setToken('tok');
  selectedZone.reset();
  fakeFetch((r: SeenRequest) => {
    if (r.path.endsWith('/queue') && r.method === 'GET') return { body: VIEW };
    if (r.path === '/api/v1/zones') return { body: [{ id: 'local', name: 'Here', kind: 'local', endpoints: [] }] };
    if (r.path === '/api/v1/media-token') return { body: { token: 'a.b.c', expiresAt: '2099-01-01T00:00:00Z' } };
    return { status: 404, body: { error: { code: 'not_found.route', message: '' } } };
  });
});

describe('the player context', () => {
  it('is one value until what it holds changes', async () => {
    render(
      <QueryClientProvider client={createQueryCache()}>
        <I18nProvider>
          <Parent />
        </I18nProvider>
      </QueryClientProvider>,
    );
    // The queue read is a change: a new value with its current item.
    expect(await screen.findByText('First')).toBeTruthy();
    const loaded = handed[handed.length - 1];
    expect(loaded.current?.id).toBe('i1');

    // Renders of the provider's parent alone hand out the same value.
    for (let i = 0; i < 3; i += 1) act(() => rerenderParent());
    expect(handed[handed.length - 1]).toBe(loaded);

    // A change after them is still seen.
    act(() => selectedZone.set('kitchen'));
    expect(handed[handed.length - 1]).not.toBe(loaded);
    expect(handed[handed.length - 1].zone).toBe('kitchen');
  });
});
