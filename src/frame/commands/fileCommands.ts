// The file, workspace, editing and table commands.
import type { EditorView } from "@codemirror/view";
import { EditorSelection } from "@codemirror/state";
import { call, report } from "../../call/call";
import { newNote, openScratchNote, openWelcomeNote, pickAndOpenFile, pickAndOpenFolder } from "../../workspace/fileOps";
import { pushNotice } from "../../call/notices";
import { copyText } from "../../ground/clipboard";
import { plainTextForCopy } from "../../editor/editing/plainText";
import { hasAgentTurn, undoAgentEdit } from "../../documents/remote";
import { revealInFileManager } from "../../editor/live/links";
import { replaceMisspelling } from "../../editor/live/spelling";
import { findFrontmatter, propertiesApplicable } from "../../editor/syntax/frontmatter";
import { addProperty } from "../../editor/widgets/propertiesWidget";
import { translate, type MessageKey } from "../../i18n";
import { useIntercomStore } from "../../ground/intercomStore";
import { facedSession } from "../../agents/terminalStore";
import { endHomeSessions } from "../../agents/launch";
import { AGENT, type CommandContext, type CommandDef } from "../../commands/framework";
import {
  editorOf,
  fileOf,
  hasDocument,
  hasSeveralHomes,
  homeRoot,
  isHomeRoot,
  isReadOnly,
  tabPathOf,
} from "../../commands/context";
import { createFromQuery, queryCreatable } from "../../commands/createFromQuery";
import {
  insertCallout,
  insertDate,
  insertLinkAtSelection,
  insertSkillFrontmatter,
  insertTable,
  openFind,
  runTableOp,
  tableCommandAvailable,
  toggleInlineFormat,
  type InlineKind,
} from "../../editor/editing/commands";
import { currentEditorView, documentStore, workspace } from "../../commands/sources";
import { usePaletteStore } from "../../commands/stores";

const t = (key: MessageKey) => () => translate(key);
const fixed = (text: string) => () => text;

const RENAME_GAP =
  "renaming an OPEN file is only clean through the app: an agent's own mv leaves the tab on the old path " +
  "(external-change-sync keeps the buffer as moved-away, and the user's next edit autosaves it back there); " +
  "execute_command only opens the inline rename field, which needs a typed name, and no MCP tool carries one";

const editorShown = () => currentEditorView() !== null;
const readingReason = () => (isReadOnly(currentEditorView()) ? translate("cmd.disabled.readingMode") : null);
const needFileReason = (ctx: CommandContext) => (fileOf(ctx) ? null : translate("cmd.disabled.needFile"));

function hasSelection(view: EditorView | null): boolean {
  return !!view && view.state.selection.ranges.some((r) => !r.empty);
}

// Reads only the document's head, not a string of all of it.
function hasFrontmatterDoc(): boolean {
  const doc = documentStore()?.currentDoc;
  return doc !== undefined && findFrontmatter((from, to) => doc.sliceString(from, to), doc.length) !== null;
}

const selectionReason = () => (hasSelection(currentEditorView()) ? null : translate("cmd.disabled.needSelection"));

/** The selected text as it stands in the document, the ranges joined by line breaks. */
export function selectionSource(view: EditorView): string | null {
  const ranges = view.state.selection.ranges.filter((r) => !r.empty);
  if (ranges.length === 0) return null;
  return ranges.map((r) => view.state.sliceDoc(r.from, r.to)).join("\n");
}

/** The text of the latest reply of the agent session the sidebar faces in the current home. */
function latestAgentReply(): string | null {
  const faced = facedSession(homeRoot());
  const thread = faced ? (useIntercomStore.getState().threads[faced.id] ?? []) : [];
  for (let i = thread.length - 1; i >= 0; i--) if (thread[i]!.author === "agent") return thread[i]!.text;
  return null;
}

function writableEditor(): EditorView | null {
  const view = currentEditorView();
  return view && !view.state.readOnly ? view : null;
}

/** The tree's folder for a new entry: the context's path, else the home root. */
function treeFolder(ctx: CommandContext): string {
  return ctx.path ?? homeRoot();
}

const treeTarget = (ctx: CommandContext) => ctx.path === undefined || ctx.isDir === true;

export function fileRows(): Record<string, CommandDef> {
  const rows: CommandDef[] = [
    {
      id: "tree.toggleDir",
      title: fixed("Toggle Folder"),
      group: "file",
      agent: AGENT.gesture,
      palette: false,
      when: (ctx) => typeof ctx.path === "string" && ctx.isDir === true,
      run: (ctx) => workspace().toggleDir(ctx.path!),
    },
    {
      id: "file.openTodayNote",
      title: t("cmd.openTodayNote"),
      group: "file",
      agent: AGENT.execute,
      run: () => openScratchNote(),
    },
    {
      id: "file.openWelcome",
      title: t("cmd.openWelcome"),
      group: "file",
      agent: AGENT.execute,
      run: () => openWelcomeNote(),
    },
    {
      id: "file.newTab",
      title: t("cmd.newTab"),
      group: "file",
      agent: AGENT.native,
      keys: ["mod+t"],
      run: () => newNote(),
    },
    {
      id: "file.newFromText",
      title: t("cmd.newFromClipboard"),
      group: "file",
      agent: AGENT.native,
      palette: false,
      run: async (ctx) => {
        const text = ctx.text ?? "";
        await newNote(text);
        if (text.trim() === "") pushNotice({ kind: "info", msg: translate("notice.clipboardNoText") });
      },
    },
    {
      id: "file.revealInFinder",
      title: t("cmd.revealInFinder"),
      group: "file",
      agent: AGENT.userOnly,
      disabledReason: needFileReason,
      run: async (ctx) => {
        const path = fileOf(ctx);
        if (path) await revealInFileManager(path);
      },
    },
    {
      id: "file.copyPath",
      title: t("cmd.copyPath"),
      group: "file",
      agent: AGENT.native,
      disabledReason: needFileReason,
      copy: (ctx) => fileOf(ctx),
    },
    {
      id: "file.rename",
      title: t("cmd.rename"),
      label: t("sidebar.rename"),
      group: "file",
      agent: AGENT.gap(RENAME_GAP),
      disabledReason: (ctx) => {
        if (isHomeRoot(ctx)) return translate("cmd.disabled.renameHomeRoot");
        if (ctx.surface === "tree" || tabPathOf(ctx) !== null) return null;
        return translate("cmd.disabled.needTab");
      },
      run: (ctx) => {
        const ws = workspace();
        if (ctx.surface === "tree" && ctx.path !== undefined) {
          ws.requestTreeAction({ kind: "rename", path: ctx.path });
          return;
        }
        const path = tabPathOf(ctx);
        if (path !== null) ws.requestRename(path);
      },
    },
    {
      id: "file.openPath",
      title: t("cmd.openFile"),
      label: (ctx) => (ctx.pin === true ? translate("sidebar.openInNewTab") : null),
      group: "file",
      agent: AGENT.tool("open_file"),
      palette: false,
      when: (ctx) => typeof ctx.path === "string" && ctx.isDir !== true,
      run: (ctx) => workspace().openPath(ctx.path!, { pin: ctx.pin }),
    },
    {
      id: "file.save",
      title: t("sc.editor.save"),
      group: "file",
      agent: AGENT.native,
      keys: ["mod+s"],
      palette: false,
      keyScope: "editor",
      when: (ctx) => ctx.editor === undefined || ctx.editor === currentEditorView(),
      run: () => documentStore().flush(),
    },
    {
      id: "tree.newNote",
      title: t("sidebar.newNote"),
      group: "file",
      agent: AGENT.native,
      palette: false,
      when: treeTarget,
      run: (ctx) => workspace().requestTreeAction({ kind: "note", path: treeFolder(ctx) }),
    },
    {
      id: "tree.newFolder",
      title: t("sidebar.newFolder"),
      group: "file",
      agent: AGENT.native,
      palette: false,
      when: treeTarget,
      run: (ctx) => workspace().requestTreeAction({ kind: "folder", path: treeFolder(ctx) }),
    },
    {
      id: "file.delete",
      title: t("sidebar.delete"),
      group: "file",
      agent: AGENT.native,
      palette: false,
      danger: true,
      when: (ctx) => typeof ctx.path === "string",
      disabledReason: (ctx) => (isHomeRoot(ctx) ? translate("cmd.disabled.deleteHomeRoot") : null),
      run: (ctx) => workspace().requestTreeAction({ kind: "delete", path: ctx.path!, isDir: ctx.isDir === true }),
    },
    {
      id: "file.open",
      title: t("cmd.openFile"),
      group: "file",
      agent: AGENT.tool("open_file"),
      keys: ["mod+o"],
      run: () => pickAndOpenFile(),
    },
    {
      id: "file.createFromQuery",
      title: t("cmd.createFromQuery"),
      group: "file",
      agent: AGENT.native,
      keys: ["shift+enter"],
      palette: false,
      keyScope: "palette",
      when: (ctx) => typeof ctx.path === "string" && typeof ctx.text === "string" && queryCreatable(ctx.text),
      run: (ctx) => createFromQuery(ctx.path!, ctx.text!),
    },
  ];
  return Object.fromEntries(rows.map((r) => [r.id, r]));
}

export function workspaceRows(): Record<string, CommandDef> {
  const rows: CommandDef[] = [
    {
      id: "workspace.openFolderPicker",
      title: t("cmd.openFolderPicker"),
      group: "workspace",
      agent: AGENT.tool("open_folder"),
      keys: ["mod+shift+o"],
      keyScope: "native",
      run: () => pickAndOpenFolder(),
    },
    {
      id: "workspace.enter",
      title: t("workspace.switch"),
      group: "workspace",
      agent: AGENT.tool("open_folder"),
      palette: false,
      when: (ctx) => typeof ctx.path === "string",
      run: async (ctx) => {
        try {
          if (!(await workspace().enterHome(ctx.path!))) {
            pushNotice({ kind: "error", msg: translate("workspace.switchFailed") });
          }
        } catch (e) {
          report(e, { onError: "notify" }, "enter workspace");
        }
      },
    },
    {
      id: "workspace.remove",
      title: t("workspace.remove"),
      group: "workspace",
      agent: AGENT.userOnly,
      palette: false,
      when: (ctx) => typeof ctx.path === "string",
      // Running sessions of the home end first, once the user agreed.
      run: async (ctx) => {
        if (!(await endHomeSessions(ctx.path!))) return;
        try {
          await workspace().removeHome(ctx.path!);
        } catch (e) {
          report(e, { onError: "notify" }, "remove workspace");
        }
      },
    },
    {
      id: "workspace.switch",
      title: t("workspace.switch"),
      group: "workspace",
      agent: AGENT.tool("open_folder"),
      when: hasSeveralHomes,
      run: () => usePaletteStore.getState().openWorkspaces(),
    },
    {
      id: "workspace.refreshTree",
      title: t("cmd.refreshTree"),
      group: "workspace",
      agent: AGENT.chrome,
      run: () => workspace().refreshTree(),
    },
    {
      id: "workspace.openFolder",
      title: t("palette.openAsFolder"),
      group: "workspace",
      agent: AGENT.tool("open_folder"),
      palette: false,
      when: (ctx) => typeof ctx.path === "string",
      run: (ctx) => workspace().openFolder(ctx.path!),
    },
  ];
  return Object.fromEntries(rows.map((r) => [r.id, r]));
}

/** Inserts "- [ ] @agent " at the cursor, on a line of its own. */
export function insertAgentTask(view: EditorView): void {
  const at = view.state.selection.main.from;
  const lineStart = view.state.doc.lineAt(at).from === at;
  const insert = (lineStart ? "" : "\n") + "- [ ] @agent ";
  view.dispatch({
    changes: { from: at, insert },
    selection: EditorSelection.cursor(at + insert.length),
    userEvent: "input",
    scrollIntoView: true,
  });
  view.focus();
}

async function cut(): Promise<void> {
  const view = writableEditor();
  if (!view) return;
  const text = selectionSource(view);
  if (text === null) return;
  view.focus();
  if (!(await copyText(text))) return;
  view.dispatch(view.state.replaceSelection(""), { userEvent: "delete.cut" });
}

const CALLOUTS = ["Note", "Tip", "Important", "Warning", "Caution"] as const;
export const TABLE_OPS = [
  "insertRowAbove",
  "insertRowBelow",
  "insertColLeft",
  "insertColRight",
  "deleteRow",
  "deleteColumn",
  "moveRowUp",
  "moveRowDown",
  "moveColLeft",
  "moveColRight",
  "toggleAlign",
  "format",
] as const;

export function editRows(): Record<string, CommandDef> {
  const plainEdit = (id: string, title: MessageKey, act: (view: EditorView) => void): CommandDef => ({
    id,
    title: t(title),
    group: "edit",
    agent: AGENT.gesture,
    when: editorShown,
    disabledReason: readingReason,
    run: () => {
      const view = writableEditor();
      if (view) act(view);
    },
  });
  const format = (id: string, title: MessageKey, key: string, kind: InlineKind): CommandDef => ({
    id,
    title: t(title),
    group: "edit",
    agent: AGENT.gesture,
    keys: [key],
    palette: false,
    keyScope: "editor",
    when: (ctx) => editorOf(ctx) !== null,
    run: (ctx) => {
      const view = editorOf(ctx);
      if (view) toggleInlineFormat(view, kind);
    },
  });
  const rows: CommandDef[] = [
    {
      id: "properties.add",
      title: t("cmd.addProperty"),
      group: "edit",
      agent: AGENT.gesture,
      when: () => {
        const view = currentEditorView();
        return hasDocument() && !!view && propertiesApplicable(view.state);
      },
      disabledReason: readingReason,
      run: () => {
        const view = writableEditor();
        if (view) addProperty(view);
      },
    },
    {
      id: "skill.insertFrontmatter",
      title: t("cmd.insertSkillFrontmatter"),
      group: "edit",
      agent: AGENT.native,
      when: () => hasDocument() && !hasFrontmatterDoc(),
      disabledReason: readingReason,
      run: () => {
        const view = writableEditor();
        if (view) insertSkillFrontmatter(view);
      },
    },
    plainEdit("edit.insertDate", "cmd.insertDate", (view) => insertDate(view)),
    {
      id: "edit.undoAgentEdit",
      title: t("cmd.undoAgentEdit"),
      group: "edit",
      agent: AGENT.userOnly,
      when: editorShown,
      disabledReason: () => {
        const view = currentEditorView();
        return view && hasAgentTurn(view.state) ? null : translate("cmd.disabled.noAgentEdit");
      },
      run: () => {
        const view = currentEditorView();
        if (view) undoAgentEdit(view);
      },
    },
    {
      id: "edit.find",
      title: t("cmd.find"),
      group: "edit",
      agent: AGENT.chrome,
      keys: ["mod+f"],
      when: editorShown,
      run: () => {
        const view = currentEditorView();
        if (view) openFind(view);
      },
    },
    {
      id: "edit.copyAsPlainText",
      title: t("cmd.copyAsPlainText"),
      group: "edit",
      agent: AGENT.gesture,
      keys: ["mod+shift+c"],
      when: editorShown,
      disabledReason: selectionReason,
      copy: () => plainTextForCopy(currentEditorView()),
    },
    {
      id: "edit.copyAsMarkdown",
      title: t("cmd.copyAsMarkdown"),
      group: "edit",
      agent: AGENT.gesture,
      when: editorShown,
      disabledReason: selectionReason,
      copy: () => {
        const view = currentEditorView();
        if (!view) return null;
        const text = selectionSource(view);
        if (text !== null) view.focus();
        return text;
      },
    },
    {
      id: "edit.spellReplace",
      title: t("cmd.spellReplace"),
      group: "edit",
      agent: AGENT.gesture,
      palette: false,
      when: (ctx) => ctx.editor !== undefined && typeof ctx.text === "string" && typeof ctx.pos === "number",
      disabledReason: (ctx) => (isReadOnly(ctx.editor ?? null) ? translate("cmd.disabled.readingMode") : null),
      run: (ctx) => {
        if (ctx.editor && typeof ctx.pos === "number" && typeof ctx.text === "string") replaceMisspelling(ctx.editor, ctx.pos, ctx.text);
      },
    },
    {
      id: "edit.cut",
      title: t("cmd.cut"),
      group: "edit",
      agent: AGENT.gesture,
      palette: false,
      when: editorShown,
      disabledReason: () => readingReason() ?? selectionReason(),
      run: cut,
    },
    {
      id: "edit.insertLink",
      title: t("cmd.insertLink"),
      group: "edit",
      agent: AGENT.gesture,
      keys: ["mod+k"],
      keyScope: "editor",
      when: (ctx) => editorOf(ctx) !== null,
      disabledReason: (ctx) => (isReadOnly(editorOf(ctx)) ? translate("cmd.disabled.readingMode") : null),
      run: (ctx) => {
        const view = editorOf(ctx);
        if (!view) return;
        view.focus();
        insertLinkAtSelection(view);
      },
    },
    {
      id: "edit.insertAgentTask",
      title: t("cmd.insertAgentTask"),
      group: "edit",
      agent: AGENT.userOnly,
      when: editorShown,
      disabledReason: readingReason,
      run: () => {
        const view = writableEditor();
        if (view) insertAgentTask(view);
      },
    },
    ...CALLOUTS.map((type) =>
      plainEdit("edit.insertCallout" + type, ("cmd.insertCallout" + type) as MessageKey, (view) => insertCallout(view, type)),
    ),
    {
      id: "edit.insertAgentReply",
      title: t("cmd.insertAgentReply"),
      group: "edit",
      agent: AGENT.userOnly,
      when: editorShown,
      disabledReason: (ctx) =>
        readingReason() ?? (typeof ctx.text === "string" || latestAgentReply() ? null : translate("cmd.disabled.noAgentReply")),
      run: (ctx) => {
        const view = writableEditor();
        const text = typeof ctx.text === "string" ? ctx.text : latestAgentReply();
        if (!view || !text) return;
        view.dispatch(view.state.replaceSelection(text), { userEvent: "input", scrollIntoView: true });
        view.focus();
      },
    },
    format("edit.bold", "sc.editor.bold", "mod+b", "bold"),
    format("edit.italic", "sc.editor.italic", "mod+i", "italic"),
    format("edit.strikethrough", "sc.editor.strikethrough", "mod+shift+x", "strike"),
    format("edit.inlineCode", "sc.editor.code", "mod+e", "code"),
    {
      id: "table.insert",
      title: t("cmd.table.insert"),
      group: "table",
      agent: AGENT.gesture,
      when: editorShown,
      disabledReason: readingReason,
      run: () => {
        const view = writableEditor();
        if (view) insertTable(view);
      },
    },
    ...TABLE_OPS.map(
      (op): CommandDef => ({
        id: "table." + op,
        title: t(("cmd.table." + op) as MessageKey),
        group: "table",
        agent: AGENT.gesture,
        when: () => tableCommandAvailable(currentEditorView()),
        disabledReason: readingReason,
        run: () => {
          const view = writableEditor();
          if (view) runTableOp(view, op);
        },
      }),
    ),
  ];
  return Object.fromEntries(rows.map((r) => [r.id, r]));
}

