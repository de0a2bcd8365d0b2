import { describe, expect, it } from 'vitest';
import type { PlayStatus } from '../api/types/queue';
import { RadioHandover, stationOf } from './handover';

function setup(status: PlayStatus, options: { desktop?: boolean; pauseFails?: boolean } = {}) {
  const log: string[] = [];
  let current = status;
  const handover = new RadioHandover({
    radio: {
      play: (station) => {
        log.push(`radio.play ${station.stationUuid}`);
      },
      stop: () => log.push('radio.stop'),
    },
    status: () => current,
    zone: () => 'local',
    pauseZone: async () => {
      log.push('zone.pause');
      if (options.pauseFails) throw new Error('refused');
    },
    releaseOutput: options.desktop === false ? undefined : async () => log.push('endpoint.release'),
  });
  return { handover, log, setStatus: (s: PlayStatus) => (current = s) };
}

const STATION = { stationUuid: 'st-1', name: 'One' };

describe('hand-over between the zone and the radio', () => {
  it.each([
    {
      name: 'a playing zone is paused and the output freed before the station',
      status: 'playing' as const,
      opts: {},
      want: ['zone.pause', 'endpoint.release', 'radio.play st-1'],
    },
    { name: 'a paused zone gets no command', status: 'paused' as const, opts: {}, want: ['endpoint.release', 'radio.play st-1'] },
    { name: 'browser mode frees nothing', status: 'playing' as const, opts: { desktop: false }, want: ['zone.pause', 'radio.play st-1'] },
    {
      name: 'a refused pause still starts the station',
      status: 'playing' as const,
      opts: { pauseFails: true },
      want: ['zone.pause', 'endpoint.release', 'radio.play st-1'],
    },
  ])('$name', async ({ status, opts, want }) => {
    const { handover, log } = setup(status, opts);
    await handover.playRadio(STATION);
    expect(log).toEqual(want);
  });

  it('the zone turning to playing stops the station, once per turn', () => {
    const { handover, log } = setup('paused');
    const seen: PlayStatus[] = ['paused', 'playing', 'playing', 'paused', 'stopped', 'playing'];
    for (const status of seen) handover.observe(status);
    expect(log).toEqual(['radio.stop', 'radio.stop']);
  });

  it.each([
    {
      name: 'a station for this zone plays it',
      change: { zoneId: 'local', station: { stationUuid: 'st-9', name: 'Nine' } },
      want: ['endpoint.release', 'radio.play st-9'],
    },
    { name: 'no station for this zone stops', change: { zoneId: 'local', station: undefined }, want: ['radio.stop'] },
    { name: 'a station without a uuid counts as none', change: { zoneId: 'local', station: { name: 'x' } }, want: ['radio.stop'] },
    { name: 'another zone’s station is ignored', change: { zoneId: 'kitchen', station: { stationUuid: 'st-9', name: 'Nine' } }, want: [] },
    { name: 'another zone’s stop is ignored', change: { zoneId: 'kitchen', station: undefined }, want: [] },
  ])('$name', async ({ change, want }) => {
    const { handover, log } = setup('paused');
    handover.onRadioEvent(change);
    await new Promise((ok) => setTimeout(ok, 0));
    expect(log).toEqual(want);
  });

  it('takes only the texts and numbers it knows from an event’s station', () => {
    expect(stationOf({ stationUuid: 'u', name: 7, favicon: 'https://f', bitrate: 'loud', codec: 'AAC', extra: 1 })).toEqual({
      stationUuid: 'u',
      name: '',
      favicon: 'https://f',
      codec: 'AAC',
      bitrate: null,
    });
    expect(stationOf(null)).toBeNull();
    expect(stationOf('st-1')).toBeNull();
  });
});
