/** The page interface the shell injects; absent in a plain browser. */
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface ShellInterface {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (e: ShellEvent<T>) => void): (() => void) | Promise<() => void>;
  convertFileSrc(path: string): string;
  /** `closing`: the window is being closed, not the program quit. A handler answering false keeps both. */
  onBeforeQuit(handler: (closing?: boolean) => unknown): () => void;
}

export function shell(): ShellInterface | undefined {
  if (typeof window === "undefined") return undefined;
  const q = (window as unknown as { __QUILLORY__?: ShellInterface }).__QUILLORY__;
  return q && typeof q.invoke === "function" ? q : undefined;
}

/** True when the page runs inside the application shell. */
export function insideShell(): boolean {
  return shell() !== undefined;
}

/**
 * Subscribes to a shell event. Returns at once; unsubscribing before an asynchronous registration
 * completes removes the listener as soon as it is registered.
 */
export function listenShell<T = unknown>(
  event: string,
  handler: (payload: T) => void,
  onError?: (e: unknown) => void,
): () => void {
  const q = shell();
  if (!q) return () => {};
  let stopped = false;
  let stop: (() => void) | null = null;
  try {
    const r = q.listen<T>(event, (e) => {
      if (!stopped) handler(e.payload);
    });
    if (typeof r === "function") stop = r;
    else
      Promise.resolve(r).then(
        (fn) => {
          if (stopped) fn();
          else stop = fn;
        },
        (e) => onError?.(e),
      );
  } catch (e) {
    onError?.(e);
  }
  return () => {
    stopped = true;
    if (stop) {
      const fn = stop;
      stop = null;
      fn();
    }
  };
}
