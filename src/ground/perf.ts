import { call } from "../call/call";
import { insideShell } from "../call/bridge";

/** Mark name → page time of its latest recording; a re-recorded name keeps its first place. */
export const perfMarks = new Map<string, number>();

export function markPerf(name: string): void {
  perfMarks.set(name, performance.now());
  try {
    performance.mark("ql:" + name);
  } catch {
    // marks are a diagnostic only
  }
}

/** One line for the native log under "perf"; the console outside the shell. */
export function perfLine(line: string): void {
  if (insideShell()) void call("perf_log", { line }, { onError: "ignore" });
  else console.log(line);
}

export interface TraceInput {
  marks: Array<[string, number]>;
  now: number;
  elapsedMs: number | undefined;
  kind: string | undefined;
}

/** The two trace lines for a set of marks; none when there is no mark. */
export function startupTraceLines({ marks, now, elapsedMs, kind }: TraceInput): string[] {
  const known = elapsedMs !== undefined && kind !== undefined;
  const offset = known ? Math.max(0, Math.floor(elapsedMs - now + 0.5)) : 0;
  const hot = known && kind === "hot";
  const entries = marks
    .map(([name, t], i) => ({ name, t, i }))
    .sort((a, b) => a.t - b.t || a.i - b.i)
    .map(({ name, t }) => ({ name, ms: Math.round(t) + (hot ? 0 : offset) }));
  if (entries.length === 0) return [];
  let head: string;
  if (hot) {
    const at = marks.find(([n]) => n === "content-visible") ?? marks.find(([n]) => n === "editor-ready");
    head = "[perf.startup] HOT (resident reopen) — reopen→content-visible " + (at ? Math.round(at[1]) : 0) + " ms";
  } else {
    head = "[perf.startup] COLD — webview navigation began " + offset + " ms after process start";
  }
  const unit = hot ? "ms since reopen (webview nav)" : "ms since process start";
  const list = "[perf.startup] (" + unit + ") " + entries.map((e) => e.name + "=" + e.ms).join(" ");
  return [head, list];
}

let traceScheduled = false;

/** Sends the start-up trace once per page, in a task of its own. */
export function reportStartupTrace(): void {
  if (traceScheduled) return;
  traceScheduled = true;
  setTimeout(async () => {
    const [elapsed, kind] = await Promise.all([
      call<unknown>("startup_elapsed_ms", {}, { onError: "ignore" }),
      call<unknown>("startup_kind", {}, { onError: "ignore" }),
    ]);
    const ok = typeof elapsed === "number" && typeof kind === "string";
    const lines = startupTraceLines({
      marks: [...perfMarks.entries()],
      now: performance.now(),
      elapsedMs: ok ? elapsed : undefined,
      kind: ok ? kind : undefined,
    });
    for (const line of lines) perfLine(line);
  }, 0);
}
