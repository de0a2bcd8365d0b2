import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { envelope, routeServer } from '../test/fakeFetch';
import { renderSignedIn } from '../test/renderWith';
import { ExternalCard } from './ExternalCard';
import { OutsideLink, webAddress } from './links';

afterEach(() => {
  vi.unstubAllGlobals();
});

const MBID = '5b11f4ce-a62d-471e-81fc-a69a8278c7da';

function card(view: object, routes: Parameters<typeof routeServer>[0] = {}) {
  const server = routeServer({ 'GET /api/v1/library/artist/ar/external': () => ({ body: view }), ...routes });
  renderSignedIn(<ExternalCard kind="artist" id="ar" />);
  return server;
}

const region = () => screen.getByRole('region', { name: 'External data' });

describe('web addresses', () => {
  it.each([
    ['https://example.org/a', true],
    ['http://example.org/a', true],
    ['HTTPS://example.org/', true],
    ['javascript:alert(1)', false],
    ['  https://example.org', false],
    ['data:text/html,hi', false],
    ['//example.org', false],
    ['ftp://example.org', false],
    [null, false],
    [42, false],
  ])('%s is a link: %s', (url, link) => {
    expect(webAddress(url) !== null).toBe(link);
  });

  it('opens in a new window without referrer and shows anything else as text', () => {
    render(
      <>
        <OutsideLink url="https://example.org/x" />
        <OutsideLink url="javascript:alert(1)" />
      </>,
    );
    const a = screen.getByRole('link');
    expect([a.getAttribute('href'), a.getAttribute('target'), a.getAttribute('rel'), a.getAttribute('referrerpolicy')]).toEqual([
      'https://example.org/x',
      '_blank',
      'noopener noreferrer',
      'no-referrer',
    ]);
    expect(screen.getByText('javascript:alert(1)').tagName).toBe('SPAN');
  });
});

describe('the external-metadata card', () => {
  it('without an id says there is nothing to look up and offers no button', async () => {
    card({ mbid: null, info: null, attempt: null });
    expect(await screen.findByText('The tags carry no MusicBrainz ID, so there is nothing to look up.')).toBeTruthy();
    expect(within(region()).queryByRole('button')).toBeNull();
  });

  it.each([
    ['never asked', null, 'Not asked yet.'],
    ['queued', { state: 'queued', outcome: null }, 'Queued: the server asks in turn.'],
    [
      'queued again after an error',
      { state: 'queued', outcome: 'error', lastError: 'HTTP 503' },
      'Queued: the server asks in turn. · HTTP 503',
    ],
    ['not found', { state: 'done', outcome: 'not_found' }, 'The service has no entry for this ID.'],
    ['refused', { state: 'done', outcome: 'refused' }, 'The server may not ask: lookups are turned off.'],
    ['failed with its error', { state: 'done', outcome: 'error', lastError: 'timeout' }, 'The last attempt failed. · timeout'],
    ['found but unreadable', { state: 'done', outcome: 'found' }, 'The stored answer cannot be read.'],
    ['in flight', { state: 'running', outcome: null }, 'Waiting for an answer.'],
  ])('an id without an answer: %s', async (_, attempt, text) => {
    card({ mbid: MBID, info: null, attempt });
    expect((await screen.findByTestId('external-notice')).textContent).toBe(text);
    expect(within(region()).getByRole('button', { name: 'Ask again' })).toBeTruthy();
  });

  it('shows the answer, with only web addresses as links', async () => {
    card({
      mbid: MBID,
      info: {
        source: 'MusicBrainz',
        sourceUrl: `https://musicbrainz.org/artist/${MBID}`,
        fetchedAt: '2026-03-04T05:06:07Z',
        canonical: 'Quartz Echo',
        sortName: 'Echo, Quartz',
        disambiguation: null,
        area: 'Iceland',
        lifeSpan: { begin: '1999', end: null },
        entityType: 'Group',
        entitySecondaryTypes: ['Live'],
        aliases: [
          { name: 'クォーツ', locale: 'ja' },
          { name: 'QE', locale: null },
        ],
        links: [
          { relationship: 'official homepage', url: 'https://quartz.example/' },
          { relationship: 'bad', url: 'javascript:alert(document.cookie)' },
          { relationship: '<b>raw</b>', url: 'http://plain.example/' },
        ],
      },
      attempt: { state: 'done', outcome: 'found' },
    });
    const r = await screen.findByRole('region', { name: 'External data' });
    await within(r).findByText('Quartz Echo');
    expect(within(r).getByText('Echo, Quartz')).toBeTruthy();
    expect(within(r).getByText('1999–')).toBeTruthy();
    expect(within(r).queryByText('Disambiguation')).toBeNull();
    expect(within(r).getByText('Group').className).toBe('pill');
    expect(within(r).getByText(/Also written as/).textContent).toBe('Also written as: クォーツ [ja], QE');
    const links = within(r)
      .getAllByRole('link')
      .map((a) => a.getAttribute('href'));
    expect(links).toEqual(['https://quartz.example/', 'http://plain.example/', `https://musicbrainz.org/artist/${MBID}`]);
    expect(within(r).getByText('javascript:alert(document.cookie)').tagName).toBe('SPAN');
    expect(within(r).getByText(/<b>raw<\/b>/)).toBeTruthy();
    expect(within(r).getByText(/^From MusicBrainz, answer of /)).toBeTruthy();
  });

  it('asks again and shows the view the server answers; disabled while it runs', async () => {
    let answer!: () => void;
    const { seen } = card(
      { mbid: MBID, info: null, attempt: { state: 'done', outcome: 'error', lastError: 'timeout' } },
      {
        'POST /api/v1/library/artist/ar/external/refresh': () =>
          new Promise((ok) => {
            answer = () => ok({ body: { mbid: MBID, info: null, attempt: { state: 'queued', outcome: null } } });
          }),
      },
    );
    const button = await screen.findByRole('button', { name: 'Ask again' });
    fireEvent.click(button);
    await waitFor(() => expect((button as HTMLButtonElement).disabled).toBe(true));
    answer();
    await waitFor(() => expect(screen.getByTestId('external-notice').textContent).toBe('Queued: the server asks in turn.'));
    expect((button as HTMLButtonElement).disabled).toBe(false);
    expect(seen.find((r) => r.method === 'POST')?.body).toEqual({});
  });

  it('a refused refresh is worded under the card', async () => {
    card(
      { mbid: MBID, info: null, attempt: null },
      { 'POST /api/v1/library/artist/ar/external/refresh': () => ({ status: 400, body: envelope('metadata.id_missing') }) },
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Ask again' }));
    expect(await within(region()).findByRole('alert')).toBeTruthy();
  });
});
