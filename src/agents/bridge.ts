// Requests an agent sends through the companion tool: what the user has open, a command run,
// a section read or written. Every answer goes back by the request's token; refusals are answers.
import { call, report } from "../call/call";
import { allCommands, EMPTY_CONTEXT, runCommand } from "../commands/framework";
import { useDocumentStore } from "../documents/store";
import { agentGlow, landAgentEdit } from "../editor/live/flash";
import { headingIndexOf } from "../editor/syntax/headingIndex";
import { headingAt } from "../editor/syntax/headingResolve";
import { applyRemoteChange } from "../documents/remote";
import { currentEditor, type EditorHandle } from "../editor/core/state";
import { listenShell } from "../call/bridge";
import { useWorkspaceStore } from "../workspace/store";
import { markWorking } from "../ground/agentState";
import { planSectionWrite, readSection, type SectionError } from "./sections";

export interface BridgeRequest {
  kind: string;
  token: number;
  payload?: Record<string, unknown> | null;
}

export interface ContextTab {
  path: string;
  mode: string;
  session?: string;
}

export interface BridgeContext {
  folder: string | null;
  tabs: ContextTab[];
  active: string | null;
  availableCommands: string[];
  selection?: string;
  visibleHeading?: string;
}

type Refused = { ok: false; error: SectionError };
type NotActive = { notActive: true };

export const SELECTION_LIMIT = 2000;

/** Cut to `limit` UTF-16 units, never between the halves of a surrogate pair. */
export function cutSelection(text: string, limit = SELECTION_LIMIT): string {
  if (text.length <= limit) return text;
  const last = text.charCodeAt(limit - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit);
}

function str(v: unknown): string | undefined {
  return typeof v === "string" ? v : undefined;
}

export function bridgeContext(): BridgeContext {
  const ws = useWorkspaceStore.getState();
  const active = useDocumentStore.getState().path;
  const tabs = ws.tabs.map((t): ContextTab => {
    const tab: ContextTab = { path: t.path, mode: t.mode };
    if (t.session) tab.session = t.session.source || "cli";
    return tab;
  });
  const availableCommands = allCommands()
    .filter((c) => !c.when || safeWhen(c.when))
    .map((c) => c.id);
  const out: BridgeContext = { folder: ws.entered ? ws.home.root : null, tabs, active, availableCommands };
  const editor = currentEditor();
  if (editor) {
    const { state } = editor.view;
    const sel = state.selection.main;
    if (!sel.empty) out.selection = cutSelection(state.sliceDoc(sel.from, sel.to));
    const top = editor.view.lineBlockAtHeight(editor.view.scrollDOM.scrollTop);
    const anchor = headingAt(headingIndexOf(state), top.from)?.anchor;
    if (anchor) out.visibleHeading = anchor;
  }
  return out;
}

function safeWhen(when: (ctx: typeof EMPTY_CONTEXT) => boolean): boolean {
  try {
    return when(EMPTY_CONTEXT);
  } catch {
    return false;
  }
}

/** The document a request names, when it is the one open: its editor (if shown) and text. */
function activeDocument(payload: Record<string, unknown>): { editor: EditorHandle | null; text: string } | null {
  const path = str(payload.path);
  const docs = useDocumentStore.getState();
  if (path === undefined || docs.path === null || path !== docs.path) return null;
  const editor = currentEditor();
  return { editor, text: editor ? editor.view.state.doc.toString() : docs.currentText() };
}

function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function bridgeReadSection(payload: Record<string, unknown>): NotActive | ReturnType<typeof readSection> {
  const doc = activeDocument(payload);
  if (!doc) return { notActive: true };
  const heading = str(payload.heading);
  const result = readSection(doc.text, heading);
  if (!result.ok) return result;
  if ("range" in result.data && doc.editor) agentGlow(doc.editor.view, result.data.range.fromLine, result.data.range.toLine);
  if (typeof payload.terminal === "number") {
    const where = heading && heading !== "" ? heading : fileNameOf(str(payload.path) ?? "") || null;
    markWorking(payload.terminal, where);
  }
  return result;
}

export function bridgeWriteSection(
  payload: Record<string, unknown>,
): NotActive | Refused | { ok: true; data: { applied: true; baseHash?: string } } {
  const doc = activeDocument(payload);
  if (!doc) return { notActive: true };
  const baseHash = str(payload.baseHash);
  const plan = planSectionWrite(doc.text, {
    heading: str(payload.heading),
    operation: str(payload.operation) ?? "",
    content: str(payload.content) ?? "",
    ...(baseHash !== undefined ? { baseHash } : {}),
  });
  if (!plan.ok) return plan;
  if (activeDocument(payload) === null) return { notActive: true };
  const editor = currentEditor();
  if (doc.editor && editor === doc.editor) {
    applyRemoteChange(editor, plan.change, { fromAgent: true });
    landAgentEdit(editor.view, plan.change.from);
  } else {
    useDocumentStore.getState().onEdit(plan.text);
  }
  return { ok: true, data: plan.hash !== undefined ? { applied: true, baseHash: plan.hash } : { applied: true } };
}

function answer(token: number, data: unknown): void {
  void call("bridge_response", { token, data }, { onError: "log" });
}

/** Answers one request by its token; a kind it does not know gets no answer. */
export function handleBridgeRequest(request: BridgeRequest): void {
  const payload = request.payload && typeof request.payload === "object" ? request.payload : {};
  switch (request.kind) {
    case "context":
      answer(request.token, bridgeContext());
      return;
    case "execute":
      answer(request.token, { ran: runCommand(str(payload.id) ?? "", {}, { source: "agent" }) });
      return;
    case "read_section":
      answer(request.token, bridgeReadSection(payload));
      return;
    case "write_section":
      answer(request.token, bridgeWriteSection(payload));
      return;
    default:
      return;
  }
}

/** The page's listener of bridge requests; answers its remover. */
export function startBridgeListener(): () => void {
  return listenShell<BridgeRequest>("ql:bridge-request", (req) => {
    try {
      if (req && typeof req === "object") handleBridgeRequest(req);
    } catch (e) {
      report(e, { onError: "log" }, "bridge request");
    }
  });
}
