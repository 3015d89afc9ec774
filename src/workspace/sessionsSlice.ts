// Edit sessions: an agent's wait on a document, held per path for the life of the page (so it
// survives leaving and re-entering a home), and completed with an outcome when its tab closes.
import { call } from "../call";
import { documents } from "./links";
import type { Slice } from "./slice";
import type { EditSession, Tab } from "./storeState";

export const sessions = new Map<string, EditSession>();

export function completeSession(session: EditSession, outcome: string, onError: "notify" | "log"): void {
  void call("session_complete", { waitId: session.waitId, outcome }, { onError });
}

// "done" hands the file on disk back as the edit; when the last write of the shown document did
// not land, that file is stale, so the session is given up instead.
export function outcomeAfterFlush(path: string, outcome: string): string {
  return outcome === "done" && documents().path() === path && !documents().saved() ? "discarded" : outcome;
}

export function withoutSession(t: Tab): Tab {
  const { session: _drop, ...rest } = t;
  return rest;
}

export const sessionsSlice: Slice<"detachSession" | "completeAllSessions"> = ({ get, setTabs }) => ({
  detachSession(waitId) {
    for (const [k, v] of [...sessions]) if (v.waitId === waitId) sessions.delete(k);
    setTabs(get().tabs.map((t) => (t.session?.waitId === waitId ? withoutSession(t) : t)));
  },

  completeAllSessions(outcome) {
    for (const [path, v] of sessions) completeSession(v, outcomeAfterFlush(path, outcome), "log");
    sessions.clear();
    setTabs(get().tabs.map((t) => (t.session ? withoutSession(t) : t)));
  },
});
