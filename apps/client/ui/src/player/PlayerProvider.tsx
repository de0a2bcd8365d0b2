// The web UI's player: follows the selected zone's queue on the server with
// the local audio and sends the user's commands. Screens reach it through
// usePlayer.

import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { staleRead } from '../api/cache';
import { changes, reads } from '../api/calls';
import { keys } from '../api/keys';
import { invoke, isDesktop } from '../desktop/bridge';
import { useI18n } from '../i18n/I18nProvider';
import { useRadioHandover } from '../radio/handover';
import type { Station } from '../api/types/radio';
import { mediaTokens } from '../session/mediaTokenCache';
import { useMixer, useZoneDspSync } from '../mixer/useMixer';
import { notices, refusalText } from '../notices/notices';
import { LOCAL_ZONE, useSelectedZone } from '../zones/selectedZone';
import { BrowserBackend } from './browserBackend';
import { currentItem, IDLE_SNAPSHOT, PlayerCore, TICK_MS, type CoreSnapshot, type PlaybackBody } from './core';
import { DesktopBackend } from './desktopBackend';
import { queueEchoes } from '../events/echoes';
import { RenderClaim } from './renderClaim';
import { automaticChoice, OutputConfigurator, pickedChoice } from './outputChoice';
import { EMPTY_STATE, type EndpointIdentity, type OutputChoice, type PlayerBackend } from './types';
import type { OutputInfo } from '../api/types/outputs';
import type { QueueItem, QueueState } from '../api/types/queue';

export interface Player extends CoreSnapshot {
  zone: string;
  items: QueueItem[];
  state: QueueState;
  current: QueueItem | null;
  isPlaying: boolean;
  volume: number;
  setVolume: (value: number) => void;
  play: () => void;
  pause: () => void;
  toggle: () => void;
  next: () => void;
  prev: () => void;
  playItem: (itemId: string) => void;
  seek: (ms: number) => void;
  cycleRepeat: () => void;
  toggleShuffle: () => void;
  playTrackNow: (trackId: string) => Promise<void>;
  playTrackNext: (trackId: string) => Promise<void>;
  addTrackToEnd: (trackId: string) => Promise<void>;
  playAlbum: (trackIds: string[]) => Promise<void>;
  addAlbumToEnd: (trackIds: string[]) => Promise<void>;
  remove: (itemId: string) => Promise<void>;
  clear: () => Promise<void>;
  playRadio: (station: Station) => Promise<void>;
  yieldOutput: () => void;
  outputs: OutputInfo[];
  refreshOutputs: () => Promise<void>;
  bridgeError: string | null;
  setOutput: (choice: OutputChoice) => Promise<void>;
  markConfigured: () => void;
  // Applies at once the choice for a device key of the local endpoint.
  pickOutput: (key: string) => Promise<void>;
  // The user released the output and no device has opened since.
  outputReleased: boolean;
  backend: PlayerBackend | null;
}

const PlayerContext = createContext<Player | null>(null);

const REPEAT_NEXT = { off: 'all', all: 'one', one: 'off' } as const;

const failureText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Registers the local endpoint and puts it into the built-in zone when no
// zone holds it yet.
export async function registerLocalEndpoint(cache: QueryClient, identity: EndpointIdentity): Promise<void> {
  await changes.registerEndpoint({
    id: identity.endpointId,
    name: identity.name ?? undefined,
    transport: 'loopback',
    protoVersion: identity.protoVersion,
    capabilities: identity.capabilities,
    outputs: identity.outputs,
  });
  const zones = await cache.fetchQuery({ ...reads.zones(), staleTime: 0 });
  const held = zones.some((zone) => zone.endpoints?.some((endpoint) => endpoint.id === identity.endpointId));
  if (!held) await changes.bindEndpoint(cache, LOCAL_ZONE, identity.endpointId);
}

// In browser mode the element lives in the page (hidden), so that it can be
// inspected like any other part of it.
function createBackend(): PlayerBackend {
  if (isDesktop()) return new DesktopBackend(invoke, mediaTokens);
  const audio = new Audio();
  audio.hidden = true;
  audio.dataset.player = 'audio';
  return new BrowserBackend(audio, mediaTokens);
}

export function PlayerProvider({
  children,
  backendFactory = createBackend,
}: {
  children: ReactNode;
  backendFactory?: () => PlayerBackend;
}) {
  const cache = useQueryClient();
  const { errorMessage } = useI18n();
  const zone = useSelectedZone();
  const zoneRef = useRef(zone);
  zoneRef.current = zone;
  const wordRef = useRef(errorMessage);
  wordRef.current = errorMessage;

  const [setup] = useState(() => {
    try {
      return { backend: backendFactory(), error: null as string | null };
    } catch (error) {
      return { backend: null, error: failureText(error) };
    }
  });
  const backend = setup.backend;
  const [outputs, setOutputs] = useState<OutputInfo[]>([]);
  const mixer = useMixer();
  const mixerStore = mixer.store;
  const [releasedAsked, setReleasedAsked] = useState(false);

  // Browser mode: this window renders the zone only after the listener
  // started playback in it (see renderClaim).
  const [claim] = useState(() => new RenderClaim());
  const browser = backend instanceof BrowserBackend;
  const started = useCallback(() => {
    if (browser) claim.claim(zoneRef.current);
  }, [browser, claim]);
  const listeners = useRef(new Set<() => void>());
  const coreRef = useRef<PlayerCore | null>(null);
  const [configurator] = useState(
    () =>
      new OutputConfigurator(async (choice) => {
        if (!backend) return;
        try {
          await backend.setOutput(choice);
        } finally {
          coreRef.current?.noteOutput();
        }
      }),
  );
  const core = useMemo(() => {
    if (!backend) return null;
    return new PlayerCore({
      backend,
      now: () => Date.now(),
      streamUrl: (trackId, quality) => mediaTokens.url(trackId, { ...quality }),
      playback: (body: PlaybackBody) => changes.playback(cache, zoneRef.current, body),
      registerEndpoint: (identity) => registerLocalEndpoint(cache, identity),
      takePendingOutput: () => configurator.takePending(),
      renders: () => !(backend instanceof BrowserBackend) || claim.renders(zoneRef.current),
      reportArrival: (endpointId, format) => changes.reportArrival(endpointId, format),
      commandFailed: (error) => {
        void staleRead(cache, keys.queue(zoneRef.current));
        notices.add(refusalText(error, wordRef.current));
        return wordRef.current(error);
      },
      onChange: () => {
        for (const listener of listeners.current) listener();
      },
    });
  }, [backend, cache, configurator, claim]);
  coreRef.current = core;
  useEffect(() => claim.subscribe(() => void core?.renderingChanged()), [claim, core]);
  // Another zone chosen: whether this window renders is asked afresh.
  useEffect(() => {
    void core?.renderingChanged();
  }, [core, zone]);

  const subscribe = useCallback((listener: () => void) => {
    listeners.current.add(listener);
    return () => {
      listeners.current.delete(listener);
    };
  }, []);
  const snap = useSyncExternalStore(
    subscribe,
    () => core?.snapshot() ?? IDLE_SNAPSHOT,
    () => core?.snapshot() ?? IDLE_SNAPSHOT,
  );

  // The page's own element has nobody to control it after sign-out.
  useEffect(() => {
    if (!(backend instanceof BrowserBackend)) return;
    if (!backend.audio.isConnected) document.body.appendChild(backend.audio);
    return () => {
      void backend.stop();
      backend.audio.remove();
    };
  }, [backend]);

  // Start: the endpoint's identity, once.
  useEffect(() => {
    if (!core || !backend) return;
    let live = true;
    backend
      .endpointInfo()
      .then((identity) => {
        if (!live) return;
        if (identity) {
          setOutputs(identity.outputs ?? []);
          core.setLocalEndpoint(identity);
        }
      })
      .catch(() => {
        if (live) core.setEndpointError(backend.endpointFailure());
      });
    return () => {
      live = false;
    };
  }, [core, backend]);

  // In desktop mode nothing loads before the stored output settings of the
  // local endpoint have been read (or failed to be).
  const endpointId = snap.localEndpointId;
  const stored = useQuery({
    ...reads.endpointOutputs(endpointId ?? ''),
    enabled: endpointId !== null && isDesktop(),
    retry: false,
  });
  const outputsReady = !isDesktop() || (endpointId !== null && stored.status !== 'pending');
  const rows = stored.status === 'success' ? stored.data : null;

  // While a run of additions is on its way the view is not read again after
  // each of them (every one publishes an event); its last answer is the view.
  // The count in a ref shuts the read at once, before React renders the
  // state; the state opens it again as a change the query can see.
  const addingNow = useRef(0);
  useEffect(() => () => queueEchoes.clear(), []);
  const [adding, setAdding] = useState(0);
  const queue = useQuery({
    ...reads.queue(zone),
    enabled: core !== null && adding === 0 ? () => addingNow.current === 0 : false,
  });
  const view = queue.data;

  useZoneDspSync(zone);
  useEffect(() => {
    mixerStore.attach(backend);
    return () => mixerStore.attach(null);
  }, [mixerStore, backend]);

  useEffect(() => {
    void core?.setView(view, outputsReady);
  }, [core, view, outputsReady]);

  useEffect(() => {
    if (!core) return;
    const timer = setInterval(() => void core.tick(), TICK_MS);
    return () => clearInterval(timer);
  }, [core]);

  const state = view?.state ?? EMPTY_STATE;
  const items = useMemo(() => view?.items ?? [], [view]);
  const current = currentItem(view);
  const playRadio = useRadioHandover(
    {
      status: () => state.status,
      zone: () => zoneRef.current,
      pauseZone: async () => core?.command({ command: 'pause' }),
      releaseOutput: backend?.releaseOutput ? () => backend.releaseOutput!() : undefined,
    },
    state.status,
    view !== undefined,
  );
  const normalization = current?.normalization ?? null;
  useEffect(() => {
    mixerStore.setAppliedNormalization(normalization);
  }, [mixerStore, normalization]);

  // The automatic output choice, whenever its inputs move (every tick brings
  // a fresh status); nothing before the stored settings were read.
  const playing = state.status === 'playing';
  useEffect(() => {
    if (!backend || !rows || outputs.length === 0) return;
    void configurator.inputsChanged(automaticChoice(outputs, rows, snap.output), playing);
  }, [backend, configurator, rows, outputs, snap.output, playing]);

  const deviceOpen = Boolean(snap.output?.device);
  useEffect(() => {
    if (deviceOpen) setReleasedAsked(false);
  }, [deviceOpen]);

  const command = useCallback((body: PlaybackBody) => void core?.command(body), [core]);
  const enqueue = useCallback(
    (trackId: string, position: 'now' | 'next' | 'end', replace = false, quietly = false) => {
      const item = { trackId, position, ...(replace ? { replace: true } : {}), source: 'album' };
      return quietly ? changes.enqueueQuietly(zoneRef.current, item) : changes.enqueue(cache, zoneRef.current, item);
    },
    [cache],
  );
  const sequence = useCallback(
    async (trackIds: string[], first: 'now' | 'end') => {
      const asked = zoneRef.current;
      const last = trackIds.length - 1;
      addingNow.current += 1;
      setAdding((n) => n + 1);
      try {
        for (let i = 0; i <= last; i += 1) {
          // The view with the first of "play" (it starts at once) and the last.
          const quietly = i !== last && !(i === 0 && first === 'now');
          const position = first === 'end' ? 'end' : i === 0 ? 'now' : 'next';
          const echo = queueEchoes.expect(asked, position === 'now');
          const answer = await enqueue(trackIds[i], position, position === 'now', quietly).catch((e: unknown) => {
            echo.cancel();
            throw e;
          });
          if (quietly) echo.answered((answer as { itemId: string }).itemId);
        }
      } catch (error) {
        void staleRead(cache, keys.queue(asked));
        notices.add(refusalText(error, wordRef.current));
      } finally {
        addingNow.current -= 1;
        setAdding((n) => n - 1);
      }
    },
    [cache, enqueue],
  );
  // Built once per change of what it holds, so that a render of the provider
  // alone (its parent's) re-renders none of the screens that read it.
  const volume = mixer.volume;
  const bridgeError = setup.error;
  const player = useMemo((): Player => {
    // A refused change resolves all the same: the refusal is a notice.
    const reported = (call: () => Promise<unknown>) =>
      call().then(
        () => undefined,
        (error: unknown) => notices.add(refusalText(error, wordRef.current)),
      );

    // The server leaves a zone without a current item when that item goes; a
    // zone that was playing goes on with the item that followed it.
    const removeItem = async (itemId: string) => {
      const asked = zoneRef.current;
      const wasPlaying = current?.id === itemId && state.status === 'playing';
      const follower = items[items.findIndex((item) => item.id === itemId) + 1];
      const answer = await changes.removeQueueItem(cache, asked, itemId);
      if (!wasPlaying || !follower || asked !== zoneRef.current) return;
      if (answer && (answer.state.currentItemId || !answer.items.some((item) => item.id === follower.id))) return;
      started();
      await core?.command({ command: 'play', itemId: follower.id });
    };

    return {
      ...snap,
      zone,
      items,
      state,
      current,
      isPlaying: state.status === 'playing',
      volume,
      setVolume: (value) => mixerStore.setVolume(value),
      play: () => {
        started();
        command({ command: 'play' });
      },
      pause: () => command({ command: 'pause' }),
      toggle: () => {
        if (state.status !== 'playing') started();
        command({ command: state.status === 'playing' ? 'pause' : 'play' });
      },
      next: () => {
        started();
        command({ command: 'next' });
      },
      prev: () => {
        started();
        command({ command: 'prev' });
      },
      playItem: (itemId) => {
        started();
        command({ command: 'play', itemId });
      },
      seek: (ms) => void core?.seek(ms),
      cycleRepeat: () => command({ command: 'repeat', mode: REPEAT_NEXT[state.repeat] ?? 'off' }),
      toggleShuffle: () => command({ command: 'shuffle', shuffle: !state.shuffle }),
      playTrackNow: (trackId) => {
        started();
        return reported(() => enqueue(trackId, 'now'));
      },
      playTrackNext: (trackId) => reported(() => enqueue(trackId, 'next')),
      addTrackToEnd: (trackId) => reported(() => enqueue(trackId, 'end')),
      playAlbum: (trackIds) => {
        started();
        return sequence(trackIds, 'now');
      },
      addAlbumToEnd: (trackIds) => sequence(trackIds, 'end'),
      remove: (itemId) => reported(() => removeItem(itemId)),
      clear: () => reported(() => changes.clearQueue(cache, zoneRef.current)),
      playRadio,
      yieldOutput: () => {
        if (!backend?.releaseOutput) return;
        setReleasedAsked(true);
        void backend
          .releaseOutput()
          .catch(() => undefined)
          .finally(() => core?.noteOutput());
      },
      outputs,
      refreshOutputs: async () => {
        if (!backend || !core) return;
        try {
          setOutputs(await backend.listOutputs());
          core.setEndpointError(null);
        } catch {
          core.setEndpointError(backend.endpointFailure());
        }
      },
      bridgeError,
      setOutput: (choice) => configurator.pick(choice),
      markConfigured: () => configurator.markConfigured(),
      pickOutput: (key) => configurator.pick(pickedChoice(outputs, rows ?? [], snap.output, key)),
      outputReleased: releasedAsked && !deviceOpen,
      backend,
    };
  }, [
    snap,
    zone,
    items,
    state,
    current,
    volume,
    mixerStore,
    started,
    command,
    core,
    enqueue,
    sequence,
    cache,
    playRadio,
    backend,
    outputs,
    bridgeError,
    configurator,
    rows,
    releasedAsked,
    deviceOpen,
  ]);

  return <PlayerContext.Provider value={player}>{children}</PlayerContext.Provider>;
}

export function usePlayer(): Player {
  const player = useContext(PlayerContext);
  if (!player) throw new Error('usePlayer вне PlayerProvider');
  return player;
}
