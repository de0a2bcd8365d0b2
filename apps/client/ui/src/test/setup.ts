import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { loadDictionary } from '../i18n/core';
import { LANGUAGES } from '../storage';

// Every dictionary at hand, as a page has the one it chose.
await Promise.all(LANGUAGES.map((code) => loadDictionary(code)));

// findBy and waitFor get room on a machine busy with the native tests.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

// jsdom has no media playback; the player's audio element only needs these
// to exist.
Object.assign(HTMLMediaElement.prototype, {
  load() {},
  pause() {},
  play: () => Promise.resolve(),
});

// jsdom has no pointer events; a mouse event with the pointer's members
// carries the coordinates the controls read.
if (typeof window.PointerEvent === 'undefined') {
  class PointerEventStandIn extends MouseEvent {
    pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 0;
    }
  }
  window.PointerEvent = PointerEventStandIn as unknown as typeof PointerEvent;
}
