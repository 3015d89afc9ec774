// The files panel: the entered home one level at a time, as the native home model lists it.
import { memo, useCallback, useEffect, useId, useMemo, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { report } from "../call";
import { buildCommandMenu, runCommand, type CommandContext } from "../commands";
import { useDocumentStore } from "../documents/store";
import {
  createEntry,
  deleteEntry,
  noteFileName,
  renamedFileName,
  renameEntry,
  validateEntryName,
  validateNoteName,
} from "../documents/fileOps";
import { translate } from "../i18n";
import { opensAs } from "../lib/opensAs";
import { IconButton } from "../shell/controls/Button";
import { confirmPrompt } from "../shell/controls/Confirm";
import { Icon } from "../shell/controls/Icon";
import { ContextMenu, type MenuItem } from "../shell/controls/Menu";
import { InlineNameInput } from "../shell/InlineNameInput";
import { treeEntryMenu, treeFolderMenu } from "../shell/menus";
import { PanelHead, PanelScroll } from "../shell/PanelParts";
import { affectsDir, homeChangedFeed, listHomeDir, type DirEntry } from "./homeFeed";
import { baseName, foldersBetween, homeName } from "./paths";
import { useWorkspaceStore } from "./store";

export const DRAG_PATH_TYPE = "application/x-qlr-path";
const FLASH_MS = 1600;
const TAIL_ROWS = 2;

interface Creation {
  dir: string;
  kind: "note" | "folder";
}

interface TreeShared {
  root: string;
  expanded: ReadonlySet<string>;
  docPath: string | null;
  creating: Creation | null;
  renaming: string | null;
  flash: string | null;
  iconPrefix: string;
  rowsShown(): void;
  endCreation(): void;
  endRename(): void;
  openMenu(e: MouseEvent, path: string, isDir: boolean): void;
}

const indentOf = (depth: number) => 0.75 * depth + 0.5;
const ROWS_PER_FRAME = 120;

export default function FileTree() {
  const root = useWorkspaceStore((s) => s.home.root);
  const expanded = useWorkspaceStore((s) => s.expandedDirs);
  const treeRequest = useWorkspaceStore((s) => s.treeRequest);
  const revealTarget = useWorkspaceStore((s) => s.revealTarget);
  const docPath = useDocumentStore((s) => s.path);
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const [creating, setCreating] = useState<Creation | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [flash, setFlash] = useState<string | null>(null);
  const iconPrefix = useId().replace(/:/g, "") + "-";
  const body = useRef<HTMLDivElement>(null);

  // Follow the open document: unfold the folders down to it.
  useEffect(() => {
    if (!docPath) return;
    const dirs = foldersBetween(root, docPath);
    if (dirs.length > 0) useWorkspaceStore.getState().expandDirs(dirs);
  }, [docPath, root]);

  useEffect(() => {
    if (!treeRequest) return;
    const ws = useWorkspaceStore.getState();
    ws.requestTreeAction(null);
    if (treeRequest.kind === "note" || treeRequest.kind === "folder") {
      ws.expandDirs([treeRequest.path]);
      setRenaming(null);
      setCreating({ dir: treeRequest.path, kind: treeRequest.kind });
    } else if (treeRequest.kind === "rename") {
      setCreating(null);
      setRenaming(treeRequest.path);
    } else {
      const name = baseName(treeRequest.path);
      const isDir = treeRequest.isDir === true;
      void confirmPrompt({
        message: translate(isDir ? "sidebar.confirmDeleteFolder" : "sidebar.confirmDeleteFile", { name }),
        confirmLabel: translate("sidebar.delete"),
      }).then(async (ok) => {
        if (!ok) return;
        try {
          await deleteEntry({ path: treeRequest.path, is_dir: isDir });
        } catch (e) {
          report(e, { onError: "notify" }, "delete entry");
        }
      });
    }
  }, [treeRequest]);

  // A reveal flashes its row once; the row itself scrolls to it and clears the request.
  const flashTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (!revealTarget) return;
    const target = revealTarget;
    setFlash(target);
    if (flashTimer.current) clearTimeout(flashTimer.current);
    flashTimer.current = setTimeout(() => setFlash((f) => (f === target ? null : f)), FLASH_MS);
  }, [revealTarget]);
  useEffect(() => () => {
    if (flashTimer.current) clearTimeout(flashTimer.current);
  }, []);

  // The open document's row and a revealed row are scrolled into view once they are shown; a
  // level that lists later asks again through `rowsShown`.
  const [shownTick, setShownTick] = useState(0);
  const rowsShown = useCallback(() => setShownTick((n) => n + 1), []);
  useEffect(() => {
    const tree = body.current;
    if (!tree) return;
    const find = (path: string) =>
      [...tree.querySelectorAll<HTMLElement>("[data-ql-tree-row]")].find((el) => el.getAttribute("data-ql-tree-row") === path);
    if (docPath) find(docPath)?.scrollIntoView?.({ block: "nearest" });
    if (revealTarget) {
      const row = find(revealTarget);
      if (row) {
        row.scrollIntoView?.({ block: "nearest" });
        useWorkspaceStore.getState().clearRevealTarget();
      }
    }
  }, [docPath, revealTarget, shownTick]);

  const openMenuAt = (e: MouseEvent, items: MenuItem[]) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, items });
  };
  const backgroundMenu = (e: MouseEvent) =>
    openMenuAt(e, buildCommandMenu(treeFolderMenu(root), { ctx: { path: root, isDir: true, surface: "tree" } }));

  // Kept while nothing in it changes, so that a re-render of the panel leaves the levels alone.
  const shared: TreeShared = useMemo(
    () => ({
      root,
      expanded,
      docPath,
      creating,
      renaming,
      flash,
      iconPrefix,
      rowsShown,
      endCreation: () => setCreating(null),
      endRename: () => setRenaming(null),
      openMenu: (e, path, isDir) => {
        const ctx: CommandContext = { path, isDir, surface: "tree" };
        e.preventDefault();
        e.stopPropagation();
        setMenu({ x: e.clientX, y: e.clientY, items: buildCommandMenu(treeEntryMenu({ path, isDir }), { ctx }) });
      },
    }),
    [root, expanded, docPath, creating, renaming, flash, iconPrefix, rowsShown],
  );

  return (
    <div data-ql-files-panel="" className="flex min-h-0 flex-1 flex-col">
      <PanelHead
        title={homeName(root)}
        hint={root}
        onContextMenu={backgroundMenu}
        actions={
          <>
            <IconButton icon="newFile" size="sm" title={translate("sidebar.newNote")} data-ql-tree-action="note" onClick={() => runCommand("tree.newNote", {})} />
            <IconButton icon="newFolder" size="sm" title={translate("sidebar.newFolder")} data-ql-tree-action="folder" onClick={() => runCommand("tree.newFolder", {})} />
            <IconButton icon="refresh" size="sm" title={translate("sidebar.refresh")} data-ql-tree-action="refresh" onClick={() => runCommand("workspace.refreshTree", {})} />
          </>
        }
      />
      <PanelScroll>
        <div
          ref={body}
          data-ql-file-tree=""
          className="ql-content-zoom relative min-h-full select-none"
          {...treeRowEvents(shared.openMenu, backgroundMenu)}
        >
          <TreeIconSymbols prefix={iconPrefix} />
          {root !== "" ? <Level key={root} dir={root} depth={0} shared={shared} /> : null}
          {Array.from({ length: TAIL_ROWS }, (_, i) => (
            <div key={i} data-ql-tree-tail="" aria-hidden="true" className="py-0.5 text-sm">
              &nbsp;
            </div>
          ))}
        </div>
      </PanelScroll>
      {menu ? <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} /> : null}
    </div>
  );
}

const Level = memo(function Level({ dir, depth, shared }: { dir: string; depth: number; shared: TreeShared }) {
  const { root } = shared;
  const [entries, setEntries] = useState<DirEntry[] | null>(null);
  // A long folder is shown a slice per frame: the panel's first rows paint at once.
  const [shown, setShown] = useState(ROWS_PER_FRAME);
  const [reload, setReload] = useState(0);

  useEffect(
    () =>
      homeChangedFeed.subscribe((ev) => {
        if (ev.root === root && affectsDir(ev, dir)) setReload((n) => n + 1);
      }),
    [root, dir],
  );

  useEffect(() => {
    let alive = true;
    void listHomeDir(root, dir, { onError: "notify", key: "tree-level:" + dir }).then((answer) => {
      if (alive && Array.isArray(answer)) setEntries(answer);
    });
    return () => {
      alive = false;
    };
  }, [root, dir, reload]);

  const { rowsShown } = shared;
  useEffect(() => {
    if (entries !== null) rowsShown();
  }, [entries, shown, rowsShown]);
  useEffect(() => {
    if (entries === null || shown >= entries.length) return;
    const frame = requestAnimationFrame(() => setShown((n) => n + ROWS_PER_FRAME));
    return () => cancelAnimationFrame(frame);
  }, [entries, shown]);

  if (entries === null) return null;
  const names = entries.map((e) => e.name);
  const indent = indentOf(depth);
  const creating = shared.creating?.dir === dir ? shared.creating : null;
  return (
    <div role="group" data-ql-tree-level={dir}>
      {creating ? (
        <InlineNameInput
          indent={indent}
          validate={(text) =>
            creating.kind === "note" ? validateNoteName(noteFileName(text), names) : validateEntryName(text, names)
          }
          onSubmit={async (text) => {
            await createEntry(dir, creating.kind === "note" ? noteFileName(text) : text, creating.kind);
            shared.endCreation();
          }}
          onCancel={shared.endCreation}
        />
      ) : null}
      {(entries.length > shown ? entries.slice(0, shown) : entries).map((entry) =>
        shared.renaming === entry.path ? (
          <RenameRow key={entry.path} entry={entry} indent={indent} names={names} done={shared.endRename} />
        ) : entry.is_dir ? (
          <FolderRow key={entry.path} entry={entry} depth={depth} shared={shared} />
        ) : (
          <FileRow key={entry.path} entry={entry} depth={depth} shared={shared} />
        ),
      )}
    </div>
  );
});

function RenameRow({ entry, indent, names, done }: { entry: DirEntry; indent: number; names: string[]; done: () => void }) {
  const others = names.filter((n) => n !== entry.name);
  const newName = (text: string) => (entry.is_dir ? text : renamedFileName(text, entry.path));
  return (
    <InlineNameInput
      initial={entry.name}
      indent={indent}
      validate={(text) => {
        const name = newName(text);
        return name === entry.name ? null : validateEntryName(name, others);
      }}
      onSubmit={async (text) => {
        const name = newName(text);
        if (name !== entry.name) await renameEntry(entry, name);
        done();
      }}
      onCancel={done}
    />
  );
}

const ROW = "ql-state flex w-full items-center gap-1 py-0.5 pr-2 text-left text-sm";
const HIDDEN = " ql-tree-hidden text-muted-foreground/60";
const CURRENT = " bg-[var(--state-selected,var(--state-hover))]";
const TREE_ICONS = ["chevronDown", "chevronRight", "file", "imageFile"] as const;
type TreeIcon = (typeof TREE_ICONS)[number];

// Rows draw their icons from one set of symbols, so a folder of a thousand files stays cheap.
function TreeIconSymbols({ prefix }: { prefix: string }) {
  return (
    <svg aria-hidden="true" width="0" height="0" className="absolute">
      {TREE_ICONS.map((name) => (
        <symbol key={name} id={prefix + name} viewBox="0 0 12 12">
          <Icon name={name} tier="inline" />
        </symbol>
      ))}
    </svg>
  );
}

function RowIcon({ prefix, name }: { prefix: string; name: TreeIcon }) {
  return (
    <svg aria-hidden="true" width="12" height="12" className="shrink-0 text-muted-foreground">
      <use href={"#" + prefix + name} />
    </svg>
  );
}

function FolderRow({ entry, depth, shared }: { entry: DirEntry; depth: number; shared: TreeShared }) {
  const open = shared.expanded.has(entry.path);
  return (
    <>
      <button
        type="button"
        data-ql-tree-row={entry.path}
        data-ql-tree-dir=""
        aria-expanded={open}
        className={entry.name.startsWith(".") ? ROW + HIDDEN : ROW}
        style={{ paddingLeft: `${indentOf(depth)}rem` }}
      >
        <RowIcon prefix={shared.iconPrefix} name={open ? "chevronDown" : "chevronRight"} />
        <span className="min-w-0 truncate">{entry.name}</span>
      </button>
      {open ? <Level dir={entry.path} depth={depth + 1} shared={shared} /> : null}
    </>
  );
}

function FileRow({ entry, depth, shared }: { entry: DirEntry; depth: number; shared: TreeShared }) {
  const current = shared.docPath === entry.path;
  let className = entry.name.startsWith(".") ? ROW + HIDDEN : ROW;
  if (current) className += CURRENT;
  return (
    <button
      type="button"
      draggable
      data-ql-tree-row={entry.path}
      data-ql-tree-file=""
      data-flash={shared.flash === entry.path && !current ? "human" : undefined}
      aria-current={current ? "true" : undefined}
      className={className}
      style={{ paddingLeft: `${indentOf(depth)}rem` }}
    >
      <RowIcon prefix={shared.iconPrefix} name={opensAs(entry.path) === "image" ? "imageFile" : "file"} />
      <span className="min-w-0 truncate">{entry.name}</span>
    </button>
  );
}

/** The row under an event, with its path and whether it is a folder. */
function rowOf(target: EventTarget | null): { el: HTMLElement; path: string; isDir: boolean } | null {
  const el = (target as HTMLElement | null)?.closest?.<HTMLElement>("[data-ql-tree-row]");
  if (!el) return null;
  return { el, path: el.getAttribute("data-ql-tree-row")!, isDir: el.hasAttribute("data-ql-tree-dir") };
}

function treeRowEvents(openMenu: TreeShared["openMenu"], background: (e: MouseEvent) => void) {
  return {
    onClick: (e: MouseEvent) => {
      const row = rowOf(e.target);
      if (!row) return;
      if (row.isDir) runCommand("tree.toggleDir", { path: row.path, isDir: true });
      else runCommand("file.openPath", { path: row.path, pin: e.ctrlKey || e.metaKey });
    },
    onAuxClick: (e: MouseEvent) => {
      const row = rowOf(e.target);
      if (row && !row.isDir && e.button === 1) runCommand("file.openPath", { path: row.path, pin: true });
    },
    onDoubleClick: (e: MouseEvent) => {
      const row = rowOf(e.target);
      if (row && !row.isDir) runCommand("tab.pin", { path: row.path });
    },
    onContextMenu: (e: MouseEvent) => {
      const row = rowOf(e.target);
      if (row) openMenu(e, row.path, row.isDir);
      else background(e);
    },
    onDragStart: (e: DragEvent) => {
      const row = rowOf(e.target);
      if (!row || row.isDir) return;
      e.dataTransfer.setData(DRAG_PATH_TYPE, row.path);
      e.dataTransfer.setData("text/plain", row.path);
      e.dataTransfer.effectAllowed = "copy";
    },
  };
}
