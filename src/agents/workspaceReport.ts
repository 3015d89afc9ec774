// Keeps the native side told what the user has open, so the companion tool can answer agents.
import { call } from "../call/call";
import { useDocumentStore } from "../documents/store";
import { useWorkspaceStore } from "../workspace/store";

export const REPORT_DELAY_MS = 100;

export function workspaceReport(): { folder: string | null; tabs: string[]; active: string | null } {
  const ws = useWorkspaceStore.getState();
  return {
    folder: ws.entered ? ws.home.root : null,
    tabs: ws.tabs.map((t) => t.path),
    active: useDocumentStore.getState().path,
  };
}

/** Reports at start and 100 ms after the first change of each burst; answers the stop function. */
export function startWorkspaceReport(): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const trigger = () => {
    if (timer !== null) return;
    timer = setTimeout(() => {
      timer = null;
      void call("report_workspace_state", workspaceReport(), { onError: "ignore" });
    }, REPORT_DELAY_MS);
  };
  const stops = [
    useWorkspaceStore.subscribe(trigger),
    useDocumentStore.subscribe((s, prev) => {
      if (s.path !== prev.path) trigger();
    }),
  ];
  trigger();
  return () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    for (const stop of stops) stop();
  };
}
