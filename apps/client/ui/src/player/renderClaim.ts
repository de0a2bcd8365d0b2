// Which window of this browser plays a zone's sound. Every window follows
// the zone's queue, but only the one in which the listener last started
// playback renders it; the others follow as remotes, so two tabs never
// play the same track a second apart. A window that opens renders nothing
// until the listener starts playback in it.

type Listener = () => void;

interface Note {
  window: string;
  zone: string;
}

export interface ClaimChannel {
  post: (note: Note) => void;
  listen: (receive: (note: Note) => void) => void;
}

function browserChannel(): ClaimChannel | null {
  if (typeof BroadcastChannel === 'undefined') return null;
  const channel = new BroadcastChannel('corvantique.render');
  return {
    post: (note) => channel.postMessage(note),
    listen: (receive) => {
      channel.onmessage = (event: MessageEvent<Note>) => receive(event.data);
    },
  };
}

const windowId = () => globalThis.crypto?.randomUUID?.() ?? `w-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;

export class RenderClaim {
  private zone: string | null = null;
  private readonly listeners = new Set<Listener>();

  constructor(
    private readonly channel: ClaimChannel | null = browserChannel(),
    private readonly id: string = windowId(),
  ) {
    channel?.listen((note) => {
      if (note.window === this.id || note.zone !== this.zone) return;
      this.zone = null;
      this.emit();
    });
  }

  // The listener started playback of `zone` here: this window renders it,
  // and every other window of the browser stops rendering it.
  claim(zone: string): void {
    const changed = this.zone !== zone;
    this.zone = zone;
    this.channel?.post({ window: this.id, zone });
    if (changed) this.emit();
  }

  renders(zone: string): boolean {
    return this.zone === zone;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private emit() {
    for (const listener of [...this.listeners]) listener();
  }
}
