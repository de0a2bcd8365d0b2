// The events a run of additions brings back for its own changes. The run's
// answers already carry them (its last answer is the view), so they read no
// view: without this, the last addition's events each started a read after
// the run had ended, the first cancelled by the second.
//
// Each addition publishes `queue.updated` with its new item and, at "now",
// `playback.state.updated` without a command. An addition answered with the
// view never learns its item id, so its echo stands for any item of the
// zone. Should it take another client's change instead, its own event finds
// no echo left and reads the view, which then shows both. An echo the
// channel never brings (it was down meanwhile) is forgotten after
// ECHO_PATIENCE_MS, so it cannot swallow a later change.

export const ECHO_PATIENCE_MS = 10_000;

type Topic = 'queue.updated' | 'playback.state.updated';

interface Echo {
  zone: string;
  topic: Topic;
  itemId: string | null;
  since: number;
}

export interface AdditionEchoes {
  // The item the addition answered with.
  answered(itemId: string): void;
  // The addition failed: it publishes nothing.
  cancel(): void;
}

function member(payload: unknown, name: string): unknown {
  return payload !== null && typeof payload === 'object' ? (payload as Record<string, unknown>)[name] : undefined;
}

export class QueueEchoes {
  private echoes: Echo[] = [];

  constructor(private readonly now: () => number = Date.now) {}

  // Before an addition to the zone is sent.
  expect(zone: string, atNow: boolean): AdditionEchoes {
    const since = this.now();
    const item: Echo = { zone, topic: 'queue.updated', itemId: null, since };
    const mine = [item];
    if (atNow) mine.push({ zone, topic: 'playback.state.updated', itemId: null, since });
    this.echoes.push(...mine);
    return {
      answered: (itemId) => {
        item.itemId = itemId;
      },
      cancel: () => {
        this.echoes = this.echoes.filter((echo) => !mine.includes(echo));
      },
    };
  }

  // Forgets every echo (the player that waited for them is gone).
  clear(): void {
    this.echoes = [];
  }

  // True when the event is the echo of an addition, which it then consumes.
  absorb(topic: string, payload: unknown): boolean {
    const zone = member(payload, 'zoneId');
    if (typeof zone !== 'string') return false;
    const fresh = this.now() - ECHO_PATIENCE_MS;
    this.echoes = this.echoes.filter((echo) => echo.since >= fresh);
    let found = -1;
    if (topic === 'queue.updated') {
      const itemId = member(payload, 'itemId');
      if (typeof itemId !== 'string') return false;
      const same = (echo: Echo) => echo.zone === zone && echo.topic === topic;
      found = this.echoes.findIndex((echo) => same(echo) && echo.itemId === itemId);
      if (found < 0) found = this.echoes.findIndex((echo) => same(echo) && echo.itemId === null);
    } else if (topic === 'playback.state.updated' && member(payload, 'command') === undefined) {
      found = this.echoes.findIndex((echo) => echo.zone === zone && echo.topic === topic);
    }
    if (found < 0) return false;
    this.echoes.splice(found, 1);
    return true;
  }
}

export const queueEchoes = new QueueEchoes();
