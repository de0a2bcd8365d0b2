import { describe, expect, it } from 'vitest';
import { createQueryCache } from '../api/cache';
import { storage } from '../storage';
import { fakeFetch } from '../test/fakeFetch';
import { registerLocalEndpoint } from './PlayerProvider';

describe('registering the local endpoint', () => {
  it.each([
    { name: 'joins the built-in zone when no zone holds it', holder: null, binds: true },
    { name: 'stays in the zone that holds it', holder: 'kitchen', binds: false },
  ])('$name', async ({ holder, binds }) => {
    storage.setServer('http://127.0.0.1:22050');
    storage.setToken('tok');
    const zones = [
      { id: 'local', name: 'Here', kind: 'local', endpoints: [] as Array<{ id: string }> },
      { id: 'kitchen', name: 'Kitchen', kind: 'network', endpoints: [] as Array<{ id: string }> },
    ];
    if (holder) zones.find((z) => z.id === holder)!.endpoints.push({ id: 'ep-1' });
    const { seen } = fakeFetch((r) => (r.path === '/api/v1/zones' ? { body: zones } : { body: {} }));
    await registerLocalEndpoint(createQueryCache(), {
      endpointId: 'ep-1',
      name: 'This PC',
      protoVersion: 3,
      capabilities: ['dsd'],
      outputs: [{ name: 'DAC', api: 'host' as const }],
    });
    expect(seen[0].method).toBe('POST');
    expect(seen[0].path).toBe('/api/v1/endpoints');
    expect(seen[0].body).toEqual({
      id: 'ep-1',
      name: 'This PC',
      transport: 'loopback',
      protoVersion: 3,
      capabilities: ['dsd'],
      outputs: [{ name: 'DAC', api: 'host' as const }],
    });
    const bind = seen.filter((r) => r.method === 'POST' && r.path === '/api/v1/zones/local/endpoints');
    expect(bind.map((r) => r.body)).toEqual(binds ? [{ endpointId: 'ep-1' }] : []);
  });
});
