export interface Timer {
  arm(ms: number, fn: () => void): void;
  cancel(): void;
  armed(): boolean;
}

/** One re-armable one-shot timer: arming replaces the pending one. */
export function createTimer(): Timer {
  let handle: ReturnType<typeof setTimeout> | null = null;
  return {
    arm(ms, fn) {
      if (handle !== null) clearTimeout(handle);
      handle = setTimeout(() => {
        handle = null;
        fn();
      }, ms);
    },
    cancel() {
      if (handle !== null) clearTimeout(handle);
      handle = null;
    },
    armed() {
      return handle !== null;
    },
  };
}

export interface KeyedTimers<K> {
  arm(key: K, ms: number, fn: () => void): void;
  cancel(key: K): void;
  cancelAll(): void;
  has(key: K): boolean;
}

/** One-shot timers by key; a key is forgotten before its callback runs, so the callback may re-arm it. */
export function createKeyedTimers<K = string>(): KeyedTimers<K> {
  const pending = new Map<K, ReturnType<typeof setTimeout>>();
  return {
    arm(key, ms, fn) {
      const old = pending.get(key);
      if (old !== undefined) clearTimeout(old);
      pending.set(
        key,
        setTimeout(() => {
          pending.delete(key);
          fn();
        }, ms),
      );
    },
    cancel(key) {
      const old = pending.get(key);
      if (old !== undefined) clearTimeout(old);
      pending.delete(key);
    },
    cancelAll() {
      for (const h of pending.values()) clearTimeout(h);
      pending.clear();
    },
    has(key) {
      return pending.has(key);
    },
  };
}
