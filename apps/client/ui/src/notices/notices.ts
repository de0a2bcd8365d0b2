// The one path by which a failed action reaches the listener: anything that
// the user asked for and the server (or the player) refused adds a notice
// here, and the shell shows them in one live region.

import { ApiError } from '../api/client';
import { en } from '../i18n/en';

export interface Notice {
  id: number;
  text: string;
}

type Listener = () => void;

export class NoticeStore {
  private list: Notice[] = [];
  private next = 1;
  private readonly listeners = new Set<Listener>();

  // The same text twice in a row stays one notice; the oldest give way to
  // the newest three.
  add(text: string): void {
    if (!text) return;
    if (this.list.length > 0 && this.list[this.list.length - 1].text === text) return;
    this.list = [...this.list, { id: this.next++, text }].slice(-3);
    this.emit();
  }

  dismiss(id: number): void {
    const kept = this.list.filter((notice) => notice.id !== id);
    if (kept.length === this.list.length) return;
    this.list = kept;
    this.emit();
  }

  clear(): void {
    if (this.list.length === 0) return;
    this.list = [];
    this.emit();
  }

  notices(): Notice[] {
    return this.list;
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

export const notices = new NoticeStore();

// The refusal in words: the dictionary's text for a known code; for a code
// this build does not know, the server's own message beside it.
export function refusalText(error: unknown, words: (error: unknown) => string): string {
  const text = words(error);
  if (error instanceof ApiError && en[`errors.${error.code}`] === undefined && error.message) return `${text}: ${error.message}`;
  return text;
}
