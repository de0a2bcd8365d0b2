import { QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createQueryCache } from '../api/cache';
import logo from '../assets/logo.png';
import { FavoritesKindPage } from '../collection/FavoritesPages';
import { I18nProvider } from '../i18n/I18nProvider';
import { storage } from '../storage';
import { routeServer } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { stationLine } from './paging';
import type { Station } from '../api/types/radio';
import { StationCard, type StationCardProps } from './StationCard';

afterEach(() => {
  vi.unstubAllGlobals();
});

const STATION: Station = {
  stationUuid: 'u1',
  name: 'Harbor FM',
  favicon: 'https://radio.example/icon.png',
  codec: 'MP3',
  bitrate: 128,
  tags: 'jazz, ,  blues ,soul,funk',
  country: 'Norway',
  homepage: 'https://radio.example/',
};

function card(over: Partial<Station> = {}, props: Partial<StationCardProps> = {}) {
  storage.setLanguage('en');
  const calls = { play: vi.fn(), heart: vi.fn() };
  render(
    <QueryClientProvider client={createQueryCache()}>
      <I18nProvider>
        <StationCard
          station={{ ...STATION, ...over }}
          current={false}
          playing={false}
          loading={false}
          favorited={false}
          favoritePending={false}
          onPlay={calls.play}
          onToggleFavorite={calls.heart}
          {...props}
        />
      </I18nProvider>
    </QueryClientProvider>,
  );
  return calls;
}

const image = () => screen.getByTestId('station-image') as HTMLImageElement;

describe('the station image', () => {
  it.each([
    ['an https favicon is loaded', 'https://radio.example/icon.png', 'https://radio.example/icon.png'],
    ['an http favicon never is', 'http://radio.example/icon.png', logo],
    ['a protocol-relative one never is', '//radio.example/icon.png', logo],
    ['a script address never is', 'javascript:alert(1)', logo],
    ['no favicon', null, logo],
  ])('%s', (_, favicon, want) => {
    card({ favicon });
    expect(image().getAttribute('src')).toBe(want);
    expect(image().getAttribute('loading')).toBe('lazy');
    expect(image().getAttribute('referrerpolicy')).toBe('no-referrer');
  });

  it('falls back to the app artwork once the favicon failed', () => {
    card();
    fireEvent.error(image());
    expect(image().getAttribute('src')).toBe(logo);
  });
});

describe('the station homepage', () => {
  it.each([
    ['https://radio.example/', true],
    ['http://radio.example/', true],
    ['javascript:alert(document.cookie)', false],
    ['data:text/html,<script>alert(1)</script>', false],
    ['ftp://radio.example/', false],
    ['radio.example', false],
    [null, false],
  ])('%s is a link: %s', (homepage, link) => {
    card({ homepage });
    const a = screen.queryByRole('link');
    expect(a !== null).toBe(link);
    if (a) {
      expect(a.getAttribute('href')).toBe(homepage);
      expect(a.getAttribute('target')).toBe('_blank');
      expect(a.getAttribute('rel')).toBe('noopener noreferrer');
      expect(a.getAttribute('referrerpolicy')).toBe('no-referrer');
    }
  });
});

describe('the station texts', () => {
  it('shows markup from the directory as text', () => {
    const name = '<img src=x onerror="window.hacked=1">Evil';
    card({ name, country: '<b>NO</b>' });
    const article = screen.getByTestId('station-card');
    expect(within(article).getByText(name).tagName).toBe('STRONG');
    expect(within(article).getByText(name).getAttribute('title')).toBe(name);
    expect(article.querySelectorAll('img')).toHaveLength(1);
    expect(article.querySelector('b')).toBeNull();
  });

  it.each([
    ['codec, country and the first three tags, trimmed', STATION, 'MP3 · Norway · jazz · blues · soul'],
    ['only tags', { tags: 'a,b' }, 'a · b'],
    ['nothing', { tags: ' , ' }, ''],
  ])('line: %s', (_, station, want) => {
    expect(stationLine(station)).toBe(want);
  });

  it.each([
    [128, '128 kbps'],
    [0, null],
    [null, null],
  ])('bitrate %s shows %s', (bitrate, text) => {
    card({ bitrate });
    expect(screen.queryByText(/kbps$/)?.textContent ?? null).toBe(text);
  });
});

describe('the station controls', () => {
  it('plays and toggles the favorite', () => {
    const calls = card();
    fireEvent.click(screen.getByRole('button', { name: 'Play: Harbor FM' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add to favorites' }));
    expect([calls.play.mock.calls.length, calls.heart.mock.calls.length]).toEqual([1, 1]);
  });

  it.each([
    ['loading disables the open button', { loading: true }, 'Play: Harbor FM'],
    ['a running favorite change disables the heart', { favoritePending: true, favorited: true }, 'Remove from favorites'],
  ])('%s', (_, props, name) => {
    card({}, props);
    expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('marks the current and the sounding station apart', () => {
    card({}, { current: true, playing: false });
    const article = screen.getByTestId('station-card');
    expect([article.classList.contains('current'), article.classList.contains('sounding')]).toEqual([true, false]);
  });
});

describe('favorite stations', () => {
  it('are shown as station cards whose heart removes the favorite', async () => {
    const { seen } = routeServer({
      'GET /api/v1/me/favorites': () => ({
        body: {
          radios: [{ ...STATION, favicon: 'http://radio.example/icon.png' }],
          albums: [],
          artists: [],
          tracks: [],
          folders: [],
          recent: [],
        },
      }),
      'DELETE /api/v1/library/favorites/radio/u1': () => ({ status: 204 }),
    });
    renderSignedIn(<FavoritesKindPage />, { path: '/favorites/radio', pattern: '/favorites/:kind' });
    const article = await screen.findByTestId('station-card');
    expect(within(article).getByTestId('station-image').getAttribute('src')).toBe(logo);
    fireEvent.click(within(article).getByRole('button', { name: 'Remove from favorites' }));
    await waitFor(() => expect(seen.some((r) => r.method === 'DELETE' && r.path === '/api/v1/library/favorites/radio/u1')).toBe(true));
  });
});
