import { useEffect, useSyncExternalStore, type ComponentType, type ReactNode } from "react";
import { report } from "../call/call";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = ComponentType<any>;

export interface LazyModule {
  loader: () => Promise<{ default: AnyComponent }>;
  component: AnyComponent | null;
  pending: Promise<void> | null;
  subscribers: Set<() => void>;
  load(): Promise<void>;
}

/** Every lazily loaded module, in registration order. */
export const LAZY_CHUNKS: LazyModule[] = [];

export function registerLazyModule(loader: () => Promise<{ default: AnyComponent }>): LazyModule {
  const mod: LazyModule = {
    loader,
    component: null,
    pending: null,
    subscribers: new Set(),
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
  LAZY_CHUNKS.push(mod);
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

export function lazyComponent<P extends object>(loader: () => Promise<{ default: ComponentType<P> }>) {
  const mod = registerLazyModule(loader as () => Promise<{ default: AnyComponent }>);
  function Lazy({ fallback = null, ...props }: LazyProps<P>) {
    const C = useLoaded(mod);
    return C ? <C {...props} /> : <>{fallback}</>;
  }
  return Object.assign(Lazy, { module: mod });
}

/** A lazy component that renders nothing while `open` is false; `open` is not handed on. */
export function lazyDialog<P extends object>(loader: () => Promise<{ default: ComponentType<P> }>) {
  const mod = registerLazyModule(loader as () => Promise<{ default: AnyComponent }>);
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
 * At the page's next idle period, loads every registered module once: one at a time, a task
 * apart, so that keys typed meanwhile wait for one module's evaluation at most, not all of them.
 */
export function preloadLazyChunks(): void {
  if (preloadScheduled) return;
  preloadScheduled = true;
  const run = async () => {
    for (const mod of [...LAZY_CHUNKS]) {
      // A module that never arrives holds the others back a little only.
      await Promise.race([mod.load(), new Promise((resolve) => setTimeout(resolve, 2000))]);
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  };
  const idle = (globalThis as { requestIdleCallback?: (cb: () => void) => number }).requestIdleCallback;
  if (typeof idle === "function") idle(() => void run());
  else setTimeout(() => void run(), 0);
}

// ---- the lazily loaded modules of this build, in their registration order ----
// Each module's default export is its component; a module still to be built answers nothing.

export const WorkspacePanel = lazyComponent(() => import("../panels/HomesPanel"));
export const Sidebar = lazyComponent(() => import("../panels/FileTree"));
export const OutlinePanel = lazyComponent(() => import("../panels/OutlinePanel"));
export const AgentSidebar = lazyComponent(() => import("../agents/AgentSidebar"));
export const ImageViewer = lazyComponent(() => import("../panels/ImageViewer"));
export const TerminalPanel = lazyComponent(() => import("../agents/TerminalPanel"));
export const WhatsNew = lazyDialog(() => import("../updates/WhatsNew"));
export const SetupCard = lazyDialog(() => import("../updates/SetupCard"));
export const TabBar = lazyComponent(() => import("../frame/TabBar"));
export const SettingsPanel = lazyDialog<{ onClose: () => void }>(() => import("../settings/SettingsPanel"));
export const CheatSheet = lazyDialog(() => import("../commands/cheatSheet/CheatSheet"));
export const FeedbackComposer = lazyDialog(() => import("../feedback/FeedbackComposer"));
export const CommandPalette = lazyDialog(() => import("../palette/CommandPalette"));
export const AttentionDot = lazyComponent(() => import("../agents/AttentionDot"));
