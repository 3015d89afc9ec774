// The loader of the lazily loaded modules: each loads once, on first show or at the idle preload.
import { useEffect, useSyncExternalStore, type ComponentType, type ReactNode } from "react";
import { report } from "../call/call";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = ComponentType<any>;

export interface LazyModule {
  loader: () => Promise<{ default: AnyComponent }>;
  component: AnyComponent | null;
  pending: Promise<void> | null;
  subscribers: Set<() => void>;
  /** Whether the idle preload loads it; otherwise it loads on first show alone. */
  preload: boolean;
  load(): Promise<void>;
}

/** Every lazily loaded module, in registration order: the order the idle preload loads them in. */
export const LAZY_CHUNKS: LazyModule[] = [];

/**
 * How a module joins `LAZY_CHUNKS`: when it is declared, or (`listed: false`) when the program's
 * chunk list puts it in its place with `listLazyModule`, so a feature can declare the chunks it
 * shows itself without their order hanging on which file loads first.
 */
export interface LazyOptions {
  listed?: boolean;
  /** false: left out of the idle preload, for a large module few windows show (it would be held in every one). */
  preload?: boolean;
}

/** Puts a module declared with `listed: false` in the preload order, once. */
export function listLazyModule(mod: LazyModule): void {
  if (!LAZY_CHUNKS.includes(mod)) LAZY_CHUNKS.push(mod);
}

export function registerLazyModule(
  loader: () => Promise<{ default: AnyComponent }>,
  { listed = true, preload = true }: LazyOptions = {},
): LazyModule {
  const mod: LazyModule = {
    loader,
    component: null,
    pending: null,
    subscribers: new Set(),
    preload,
    load() {
      if (mod.component) return Promise.resolve();
      if (mod.pending) return mod.pending;
      mod.pending = mod.loader().then(
        (m) => {
          mod.component = m.default;
          mod.pending = null;
          for (const fn of [...mod.subscribers]) fn();
        },
        (e) => {
          mod.pending = null;
          report(e, { onError: "log" }, "lazy chunk");
        },
      );
      return mod.pending;
    },
  };
  if (listed) LAZY_CHUNKS.push(mod);
  return mod;
}

function useLoaded(mod: LazyModule): AnyComponent | null {
  const component = useSyncExternalStore(
    (l) => {
      mod.subscribers.add(l);
      return () => mod.subscribers.delete(l);
    },
    () => mod.component,
  );
  useEffect(() => {
    if (!component) void mod.load();
  }, [component, mod]);
  return component;
}

export type LazyProps<P> = P & { fallback?: ReactNode };

export function lazyComponent<P extends object>(loader: () => Promise<{ default: ComponentType<P> }>, options?: LazyOptions) {
  const mod = registerLazyModule(loader as () => Promise<{ default: AnyComponent }>, options);
  function Lazy({ fallback = null, ...props }: LazyProps<P>) {
    const C = useLoaded(mod);
    return C ? <C {...props} /> : <>{fallback}</>;
  }
  return Object.assign(Lazy, { module: mod });
}

/** A lazy component that renders nothing while `open` is false; `open` is not handed on. */
export function lazyDialog<P extends object>(
  loader: () => Promise<{ default: ComponentType<P> }>,
  options?: LazyOptions,
) {
  const mod = registerLazyModule(loader as () => Promise<{ default: AnyComponent }>, options);
  function Open(props: LazyProps<P>) {
    const { fallback = null, ...rest } = props;
    const C = useLoaded(mod);
    return C ? <C {...rest} /> : <>{fallback}</>;
  }
  function LazyDialog({ open, ...props }: LazyProps<P> & { open: boolean }) {
    if (!open) return null;
    return <Open {...(props as LazyProps<P>)} />;
  }
  return Object.assign(LazyDialog, { module: mod });
}

let preloadScheduled = false;

/**
 * At the page's next idle period, loads every registered module once (but those declared with
 * `preload: false`): one at a time, a task
 * apart, so that keys typed meanwhile wait for one module's evaluation at most, not all of them.
 */
export function preloadLazyChunks(): void {
  if (preloadScheduled) return;
  preloadScheduled = true;
  const run = async () => {
    for (const mod of LAZY_CHUNKS.filter((m) => m.preload)) {
      // A module that never arrives holds the others back a little only.
      await Promise.race([mod.load(), new Promise((resolve) => setTimeout(resolve, 2000))]);
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  };
  const idle = (globalThis as { requestIdleCallback?: (cb: () => void) => number }).requestIdleCallback;
  if (typeof idle === "function") idle(() => void run());
  else setTimeout(() => void run(), 0);
}
