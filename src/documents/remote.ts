// Text that reaches the editor from outside the keyboard: a merge of the file
// on disk, an agent's edit, a parked document reopened with newer content.
// Such edits stay out of the user's undo history; their inverses are kept as
// agent turns so that the last one can be taken back with one command.
import { Annotation, ChangeSet, StateField, Transaction, type EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { translate } from "../i18n";

/** Set on every remote edit. */
export const agentEditMark = Annotation.define<boolean>();
/** Set on a remote edit that came from an agent through the bridge, not from a file on disk. */
export const agentBridgeMark = Annotation.define<boolean>();
/** Set on the transaction that takes an agent turn back. */
export const agentReversalMark = Annotation.define<boolean>();

export interface AgentTurns {
  /** Inverses of the turns, oldest first, each valid for the current text. */
  turns: readonly ChangeSet[];
  /** Whether the last turn may still grow. */
  open: boolean;
}

const NO_TURNS: AgentTurns = { turns: [], open: false };

export const agentTurns = StateField.define<AgentTurns>({
  create: () => NO_TURNS,
  update(value, tr) {
    if (!tr.docChanged) return value;
    const mapped = (list: readonly ChangeSet[]) => list.map((t) => t.map(tr.changes));
    if (tr.annotation(agentReversalMark)) {
      return { turns: mapped(value.turns.slice(0, -1)), open: false };
    }
    if (tr.annotation(agentEditMark)) {
      const inverse = tr.changes.invert(tr.startState.doc);
      const last = value.turns[value.turns.length - 1];
      if (value.open && last) {
        // One change set that undoes this edit, then the ones before it.
        return { turns: [...mapped(value.turns.slice(0, -1)), inverse.compose(last)], open: true };
      }
      return { turns: [...mapped(value.turns), inverse], open: true };
    }
    return { turns: mapped(value.turns), open: false };
  },
});

/** Anything that holds an editor view: the editor handle, or a view itself. */
export type ViewHolder = { view: EditorView } | EditorView;

function viewOf(target: ViewHolder): EditorView {
  return target instanceof EditorView ? target : target.view;
}

export interface RemoteChange {
  from: number;
  to: number;
  insert: string;
}

/**
 * Applies one remote edit: outside the undo history, no scrolling, the selection kept on its text.
 * A list of changes, in the current text's positions, ascending and apart, is one edit too: one
 * transaction, so a large document is measured and reported once rather than once a change.
 */
export function applyRemoteChange(
  target: ViewHolder,
  change: RemoteChange | readonly RemoteChange[],
  options: { fromAgent?: boolean } = {},
): void {
  const view = viewOf(target);
  const length = view.state.doc.length;
  const list = Array.isArray(change) ? change : [change as RemoteChange];
  let floor = 0;
  const specs = list.map((c) => {
    const from = Math.max(floor, Math.min(c.from, length));
    const to = Math.max(from, Math.min(c.to, length));
    floor = to;
    return { from, to, insert: c.insert };
  });
  const changes = ChangeSet.of(specs, length);
  view.dispatch({
    changes,
    // An edge at the change's boundary stays before inserted text.
    selection: view.state.selection.map(changes, -1),
    annotations: [
      Transaction.addToHistory.of(false),
      agentEditMark.of(true),
      ...(options.fromAgent ? [agentBridgeMark.of(true)] : []),
    ],
  });
}

/** The shared prefix and suffix of two texts, the suffix never overlapping the prefix. */
export function differingMiddle(oldText: string, newText: string): RemoteChange {
  const max = Math.min(oldText.length, newText.length);
  let prefix = 0;
  while (prefix < max && oldText.charCodeAt(prefix) === newText.charCodeAt(prefix)) prefix++;
  let suffix = 0;
  const room = max - prefix;
  while (
    suffix < room &&
    oldText.charCodeAt(oldText.length - 1 - suffix) === newText.charCodeAt(newText.length - 1 - suffix)
  ) {
    suffix++;
  }
  return { from: prefix, to: oldText.length - suffix, insert: newText.slice(prefix, newText.length - suffix) };
}

/** Makes the editor's text equal to `text` by one remote edit of the differing middle. */
export function replaceEditorText(target: ViewHolder, text: string): void {
  const view = viewOf(target);
  const current = view.state.doc.toString();
  if (current === text) return;
  applyRemoteChange(view, differingMiddle(current, text));
}

export function hasAgentTurn(state: EditorState): boolean {
  const value = state.field(agentTurns, false);
  return !!value && value.turns.length > 0;
}

/** Takes the last agent turn back as an ordinary, undoable edit. */
export function undoAgentEdit(view: EditorView): boolean {
  const value = view.state.field(agentTurns, false);
  const last = value?.turns[value.turns.length - 1];
  if (!last) return false;
  view.dispatch({
    changes: last,
    annotations: [agentReversalMark.of(true), Transaction.userEvent.of("undo.agent")],
    scrollIntoView: true,
  });
  return true;
}

/** Why `edit.undoAgentEdit` cannot run on the view, or null when it can. */
export function agentEditDisabledReason(view: EditorView | null | undefined): string | null {
  return view && hasAgentTurn(view.state) ? null : translate("cmd.disabled.noAgentEdit");
}
