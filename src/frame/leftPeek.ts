import { createEmitter } from "../lib/emitter";
import { createTimer } from "../lib/timers";

export const PEEK_OPEN_DELAY = 150;
export const PEEK_CLOSE_DELAY = 300;

export interface PeekController {
  get(): boolean;
  pinned(): boolean;
  enter(): void;
  leave(): void;
  reset(): void;
  hold(): void;
  pin(): void;
  subscribe(listener: () => void): () => void;
}

/** The hover peek of the left region while it cannot dock: opens after 150 ms, closes 300 ms after leaving. */
export function createLeftPeek(): PeekController {
  let shown = false;
  let held = false;
  let pinned = false;
  const timer = createTimer();
  const changes = createEmitter<void>();
  const setShown = (v: boolean) => {
    if (shown === v) return;
    shown = v;
    changes.emit();
  };
  return {
    get: () => shown,
    pinned: () => pinned,
    enter() {
      if (held) return;
      timer.cancel();
      if (!shown) timer.arm(PEEK_OPEN_DELAY, () => setShown(true));
    },
    leave() {
      held = false;
      if (pinned) return;
      timer.cancel();
      if (shown) timer.arm(PEEK_CLOSE_DELAY, () => setShown(false));
    },
    reset() {
      timer.cancel();
      const was = pinned;
      pinned = false;
      if (shown) setShown(false);
      else if (was) changes.emit();
    },
    hold() {
      held = true;
    },
    pin() {
      timer.cancel();
      held = false;
      if (pinned && shown) return;
      pinned = true;
      if (shown) changes.emit();
      else setShown(true);
    },
    subscribe: (listener) => changes.subscribe(listener),
  };
}

export const leftPeek = createLeftPeek();
