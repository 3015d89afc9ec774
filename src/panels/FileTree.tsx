// The files panel: the entered home one level at a time, as the native home model lists it.
import {
  memo,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from "react";
import { flushSync } from "react-dom";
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
} from "../workspace/fileOps";
import { translate } from "../i18n";
import { opensAs } from "../lib/opensAs";
import { visibleName, visibleNameParts } from "../lib/visibleName";
import { pushNotice } from "../call/notices";
import { IconButton } from "../ground/controls/Button";
import { confirmPrompt } from "../ground/controls/Confirm";
import { Icon } from "../ground/controls/Icon";
import { ContextMenu, type MenuItem } from "../ground/controls/Menu";
import { InlineNameInput } from "../ground/InlineNameInput";
import { treeEntryMenu, treeFolderMenu } from "../commands/menus";
import { PanelHead, PanelScroll } from "../parts/PanelParts";
import { affectsDir, homeChangedFeed, listHomeDir, takeListedAhead, type DirEntry } from "../workspace/homeFeed";
import { baseName, foldersBetween, homeName } from "../lib/paths";
import { useWorkspaceStore } from "../workspace/store";
import {
  flattenTree,
  revealScrollTop,
  rowIndexOf,
  treeKeyTarget,
  treePositions,
  visibleRange,
  type Creation,
  type Viewport,
} from "../workspace/treeRows";

export const DRAG_PATH_TYPE = "application/x-qlr-path";
const FLASH_MS = 1600;
const TAIL_ROWS = 2;
// Every row, inline name inputs included, is this tall ("py-0.5 text-sm"), so the list can be windowed.
const ROW_REM = 1.5;
const OVERSCAN = 12;
// Letters typed within this pause add up to one name to jump to.
const TYPEAHEAD_MS = 700;
// Before the panel has been laid out, draw as if it were this tall.
const UNMEASURED_HEIGHT = 1200;

const indentOf = (depth: number) => 0.75 * depth + 0.5;

type Listings = ReadonlyMap<string, DirEntry[]>;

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
  // The levels listed ahead of the window's first frame are drawn in it.
  const [listings, setListings] = useState<Listings>(() => {
    const ahead = new Map<string, DirEntry[]>();
    for (const dir of [root, ...expanded]) {
      const entries = takeListedAhead(root, dir);
      if (entries) ahead.set(dir, entries);
    }
    return ahead;
  });
  const iconPrefix = useId().replace(/:/g, "") + "-";
  const body = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const onList = useCallback((dir: string, entries: DirEntry[] | null) => {
    setListings((m) => {
      if (entries === null ? !m.has(dir) : m.get(dir) === entries) return m;
      const next = new Map(m);
      if (entries === null) next.delete(dir);
      else next.set(dir, entries);
      return next;
    });
  }, []);
  const { rows, levels } = useMemo(() => flattenTree(root, listings, expanded, creating), [root, listings, expanded, creating]);
  const positions = useMemo(() => treePositions(listings), [listings]);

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

  // A reveal flashes its row once.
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

  // Only the rows in view, and a few around them, are drawn.
  const scroller = () => body.current?.closest<HTMLElement>("[data-ql-panel-scroll]") ?? body.current?.parentElement ?? null;
  const readView = (): Viewport => {
    const el = scroller();
    const tree = body.current;
    if (!el || !tree || !list.current) return { scrollTop: 0, height: UNMEASURED_HEIGHT, offset: 0, rowHeight: 16 * ROW_REM };
    const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
    const zoom = parseFloat(getComputedStyle(tree).zoom) || 1;
    return {
      scrollTop: el.scrollTop,
      height: el.clientHeight || UNMEASURED_HEIGHT,
      offset: list.current.offsetTop * zoom,
      rowHeight: rem * ROW_REM * zoom,
    };
  };
  const [range, setRange] = useState({ start: 0, end: 0 });
  const rowCount = useRef(0);
  rowCount.current = rows.length;
  const updateRange = useCallback(() => {
    const next = visibleRange(readView(), rowCount.current, OVERSCAN);
    setRange((r) => (r.start === next.start && r.end === next.end ? r : next));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useLayoutEffect(updateRange, [rows.length, updateRange]);
  useEffect(() => {
    const el = scroller();
    if (!el) return;
    // Drawn in the same frame as the scroll, so no blank band shows at the panel's edge.
    const onScroll = () => flushSync(updateRange);
    el.addEventListener("scroll", onScroll, { passive: true });
    const ro = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(updateRange);
    ro?.observe(el);
    return () => {
      el.removeEventListener("scroll", onScroll);
      ro?.disconnect();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [updateRange]);
  const scrollToRow = (index: number) => {
    const el = scroller();
    const top = revealScrollTop(readView(), index);
    if (el && top !== null) el.scrollTop = top;
    updateRange();
  };

  // The open document's row, a revealed row and an inline name input are scrolled into view once
  // their level has been listed.
  const following = useRef<string | null>(null);
  useLayoutEffect(() => {
    following.current = docPath;
  }, [docPath, root]);
  const placing = useRef<Creation | string | null>(null);
  useLayoutEffect(() => {
    placing.current = creating ?? renaming;
  }, [creating, renaming]);
  useLayoutEffect(() => {
    if (following.current) {
      const i = rowIndexOf(rows, following.current);
      if (i >= 0) {
        following.current = null;
        scrollToRow(i);
      }
    }
    if (revealTarget) {
      const i = rowIndexOf(rows, revealTarget);
      if (i >= 0) {
        scrollToRow(i);
        useWorkspaceStore.getState().clearRevealTarget();
      }
    }
    const place = placing.current;
    if (place) {
      const i = typeof place === "string" ? rowIndexOf(rows, place) : rowIndexOf(rows, place.dir, true);
      if (i >= 0) {
        placing.current = null;
        scrollToRow(i);
      }
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows, docPath, revealTarget, creating, renaming]);

  // The focused row stays drawn while scrolled away; Tab walks every row, drawn or not. One row
  // is the tree's stop for Tab from outside: the focused one, else the open document's, else the first.
  const [focused, setFocused] = useState<string | null>(null);
  const [lastFocused, setLastFocused] = useState<string | null>(null);
  const [focusWanted, setFocusWanted] = useState<string | null>(null);
  useLayoutEffect(() => {
    if (!focusWanted) return;
    setFocusWanted(null);
    findRow(body.current, focusWanted)?.focus();
  }, [focusWanted]);
  const stopPath = [focused, lastFocused, docPath].find((p) => p && rowIndexOf(rows, p) >= 0) ?? firstEntryPath(rows);
  const typed = useRef({ text: "", at: 0 });
  const focusRow = (index: number) => {
    const target = rows[index];
    if (!target || target.kind !== "entry") return;
    scrollToRow(index);
    setFocusWanted(target.entry.path);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const row = rowOf(e.target);
    if (!row || row.el !== e.target || e.altKey || e.ctrlKey || e.metaKey) return;
    const index = rowIndexOf(rows, row.path);
    if (e.key === "Tab") {
      const target = rows[index + (e.shiftKey ? -1 : 1)];
      if (!target || target.kind !== "entry") return;
      e.preventDefault();
      focusRow(index + (e.shiftKey ? -1 : 1));
      return;
    }
    if (e.key === "Enter") {
      e.preventDefault();
      activateRow(row, false);
      return;
    }
    let query: string | undefined;
    const now = Date.now();
    const t = typed.current;
    const going = t.text !== "" && now - t.at <= TYPEAHEAD_MS;
    if ([...e.key].length === 1 && (e.key !== " " || going)) {
      t.text = going ? t.text + e.key : e.key;
      t.at = now;
      query = t.text;
    }
    let move = treeKeyTarget(rows, index, query ?? e.key, expanded, query !== undefined);
    // Letters that name no row start a new name with the last one.
    if (!move && query !== undefined && query.length > 1 && e.key !== " ") {
      move = treeKeyTarget(rows, index, e.key, expanded, true);
      if (move) t.text = e.key;
    }
    if (!move) return;
    e.preventDefault();
    if (move.kind === "focus") focusRow(move.index);
    else runCommand("tree.toggleDir", { path: row.path, isDir: true });
  };

  const openMenuAt = (e: MouseEvent, items: MenuItem[]) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, items });
  };
  const backgroundMenu = (e: MouseEvent) =>
    openMenuAt(e, buildCommandMenu(treeFolderMenu(root), { ctx: { path: root, isDir: true, surface: "tree" } }));
  const openEntryMenu = (e: MouseEvent, path: string, isDir: boolean) => {
    const ctx: CommandContext = { path, isDir, surface: "tree" };
    openMenuAt(e, buildCommandMenu(treeEntryMenu({ path, isDir }), { ctx }));
  };
  const endCreation = useCallback(() => setCreating(null), []);
  const endRename = useCallback(() => setRenaming(null), []);

  const drawn = new Set<number>();
  for (let i = range.start; i < Math.min(range.end, rows.length); i++) drawn.add(i);
  for (const pinned of [
    focused && rowIndexOf(rows, focused),
    renaming && rowIndexOf(rows, renaming),
    creating && rowIndexOf(rows, creating.dir, true),
  ])
    if (typeof pinned === "number" && pinned >= 0) drawn.add(pinned);
  // Scrolled away, the stop gives way to the first row drawn, so Tab still finds the tree.
  let tabStop = stopPath;
  if (tabStop && !drawn.has(rowIndexOf(rows, tabStop)))
    tabStop = [...drawn].sort((a, b) => a - b).map((i) => rows[i]).find((r) => r.kind === "entry")?.key ?? null;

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
          onKeyDown={onKeyDown}
          onFocus={(e) => {
            const path = rowOf(e.target)?.path ?? null;
            setFocused(path);
            if (path) setLastFocused(path);
          }}
          onBlur={() => setFocused(null)}
          {...treeRowEvents(openEntryMenu, backgroundMenu)}
        >
          <TreeIconSymbols prefix={iconPrefix} />
          {levels.map((dir) => (
            <LevelSource key={root + "\0" + dir} root={root} dir={dir} onList={onList} />
          ))}
          <div
            ref={list}
            role="tree"
            aria-label={homeName(root)}
            data-ql-tree-list=""
            className="relative"
            style={{ height: `${rows.length * ROW_REM}rem` }}
          >
            {[...drawn].sort((a, b) => a - b).map((i) => {
              const row = rows[i];
              if (row.kind === "create") {
                const names = (listings.get(row.dir) ?? []).map((e) => e.name);
                return (
                  <RowSlot key={row.key} index={i}>
                    <CreateRow dir={row.dir} kind={row.creation.kind} indent={indentOf(row.depth)} names={names} done={endCreation} />
                  </RowSlot>
                );
              }
              const { entry } = row;
              if (renaming === entry.path) {
                const names = (listings.get(row.dir) ?? []).map((e) => e.name);
                return (
                  <RowSlot key={row.key} index={i}>
                    <RenameRow entry={entry} indent={indentOf(row.depth)} names={names} done={endRename} />
                  </RowSlot>
                );
              }
              const place = positions.get(entry.path);
              const item: TreeItemProps = {
                level: row.depth + 1,
                pos: place?.[0] ?? 1,
                size: place?.[1] ?? 1,
                stop: tabStop === entry.path,
              };
              return entry.is_dir ? (
                <FolderRow
                  key={row.key}
                  entry={entry}
                  depth={row.depth}
                  index={i}
                  open={expanded.has(entry.path)}
                  iconPrefix={iconPrefix}
                  item={item}
                />
              ) : (
                <FileRow
                  key={row.key}
                  entry={entry}
                  depth={row.depth}
                  index={i}
                  current={docPath === entry.path}
                  flash={flash === entry.path}
                  iconPrefix={iconPrefix}
                  item={item}
                />
              );
            })}
          </div>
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

/** Lists one shown folder, again whenever the home reports a change in it; draws nothing itself. */
const LevelSource = memo(function LevelSource({
  root,
  dir,
  onList,
}: {
  root: string;
  dir: string;
  onList: (dir: string, entries: DirEntry[] | null) => void;
}) {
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
      if (alive && Array.isArray(answer)) onList(dir, answer);
    });
    return () => {
      alive = false;
    };
  }, [root, dir, reload, onList]);
  // A level that is no longer shown forgets its list: shown again, it waits for a fresh one.
  useEffect(() => () => onList(dir, null), [dir, onList]);
  return null;
});

const slotStyle = (index: number) => ({ top: `${index * ROW_REM}rem`, height: `${ROW_REM}rem` });

function RowSlot({ index, children }: { index: number; children: ReactNode }) {
  return (
    <div className="absolute inset-x-0 flex items-center" style={slotStyle(index)}>
      {children}
    </div>
  );
}

function CreateRow({ dir, kind, indent, names, done }: { dir: string; kind: Creation["kind"]; indent: number; names: string[]; done: () => void }) {
  return (
    <InlineNameInput
      indent={indent}
      validate={(text) => (kind === "note" ? validateNoteName(noteFileName(text), names) : validateEntryName(text, names))}
      onSubmit={async (text) => {
        await createEntry(dir, kind === "note" ? noteFileName(text) : text, kind);
        done();
      }}
      onCancel={done}
    />
  );
}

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

const ROW = "ql-state absolute inset-x-0 flex items-center gap-1 py-0.5 pr-2 text-left text-sm";
const HIDDEN = " ql-tree-hidden text-muted-foreground/60";
const CURRENT = " bg-[var(--state-selected,var(--state-hover))]";
const TREE_ICONS = ["chevronDown", "chevronRight", "file", "imageFile"] as const;
type TreeIcon = (typeof TREE_ICONS)[number];

// Rows draw their icons from one set of symbols.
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

const rowStyle = (depth: number, index: number) => ({ ...slotStyle(index), paddingLeft: `${indentOf(depth)}rem` });

/** A row's place in the tree, for assistive technology: the list is flat and windowed. */
interface TreeItemProps {
  level: number;
  pos: number;
  size: number;
  /** The row Tab reaches from outside the tree. */
  stop: boolean;
}

const treeItemAttrs = (item: TreeItemProps) => ({
  role: "treeitem",
  "aria-level": item.level,
  "aria-posinset": item.pos,
  "aria-setsize": item.size,
  tabIndex: item.stop ? 0 : -1,
});

function firstEntryPath(rows: ReturnType<typeof flattenTree>["rows"]): string | null {
  for (const r of rows) if (r.kind === "entry") return r.entry.path;
  return null;
}

const FolderRow = memo(function FolderRow({
  entry,
  depth,
  index,
  open,
  iconPrefix,
  item,
}: {
  entry: DirEntry;
  depth: number;
  index: number;
  open: boolean;
  iconPrefix: string;
  item: TreeItemProps;
}) {
  return (
    <button
      type="button"
      {...treeItemAttrs(item)}
      aria-selected={false}
      data-ql-tree-row={entry.path}
      data-ql-tree-dir=""
      data-ql-tree-not-utf8={entry.not_utf8 ? "" : undefined}
      aria-expanded={open}
      className={entry.name.startsWith(".") ? ROW + HIDDEN : ROW}
      style={rowStyle(depth, index)}
    >
      <RowIcon prefix={iconPrefix} name={open ? "chevronDown" : "chevronRight"} />
      <RowName entry={entry} />
    </button>
  );
});

const FileRow = memo(function FileRow({
  entry,
  depth,
  index,
  current,
  flash,
  iconPrefix,
  item,
}: {
  entry: DirEntry;
  depth: number;
  index: number;
  current: boolean;
  flash: boolean;
  iconPrefix: string;
  item: TreeItemProps;
}) {
  let className = entry.name.startsWith(".") ? ROW + HIDDEN : ROW;
  if (current) className += CURRENT;
  return (
    <button
      type="button"
      draggable
      {...treeItemAttrs(item)}
      aria-selected={current}
      data-ql-tree-row={entry.path}
      data-ql-tree-file=""
      data-ql-tree-not-utf8={entry.not_utf8 ? "" : undefined}
      data-flash={flash && !current ? "human" : undefined}
      aria-current={current ? "true" : undefined}
      className={className}
      style={rowStyle(depth, index)}
    >
      <RowIcon prefix={iconPrefix} name={opensAs(entry.path) === "image" ? "imageFile" : "file"} />
      <RowName entry={entry} />
    </button>
  );
});

/** The name on one line, with what would hide or disguise it drawn as dimmed escapes. */
function RowName({ entry }: { entry: DirEntry }) {
  const parts = visibleNameParts(entry.name, entry.not_utf8);
  return (
    <span className="min-w-0 truncate whitespace-pre [unicode-bidi:isolate]" dir="auto" title={parts.some((p) => p.escape) ? visibleName(entry.name, entry.not_utf8) : undefined}>
      {parts.map((p, i) =>
        p.escape ? (
          <span key={i} data-ql-name-escape="" className="text-muted-foreground/70">
            {p.text}
          </span>
        ) : (
          p.text
        ),
      )}
    </span>
  );
}

/** A row whose name is not UTF-8 is neither opened nor named to a command: the page says why. */
function refuseNotUtf8(path: string): void {
  pushNotice({ kind: "error", msg: translate("err.NAME_NOT_UTF8", { path: path.replace(/\0$/, "") }) });
}

function findRow(tree: HTMLElement | null, path: string): HTMLElement | undefined {
  return [...(tree?.querySelectorAll<HTMLElement>("[data-ql-tree-row]") ?? [])].find((el) => el.getAttribute("data-ql-tree-row") === path);
}

/** The row under an event, with its path and whether it is a folder. */
function rowOf(target: EventTarget | null): { el: HTMLElement; path: string; isDir: boolean; notUtf8: boolean } | null {
  const el = (target as HTMLElement | null)?.closest?.<HTMLElement>("[data-ql-tree-row]");
  if (!el) return null;
  return {
    el,
    path: el.getAttribute("data-ql-tree-row")!,
    isDir: el.hasAttribute("data-ql-tree-dir"),
    notUtf8: el.hasAttribute("data-ql-tree-not-utf8"),
  };
}

/** A click or Enter on a row: a folder opens or closes, a file opens. */
function activateRow(row: NonNullable<ReturnType<typeof rowOf>>, pin: boolean): void {
  if (row.notUtf8) refuseNotUtf8(row.path);
  else if (row.isDir) runCommand("tree.toggleDir", { path: row.path, isDir: true });
  else runCommand("file.openPath", { path: row.path, pin });
}

function treeRowEvents(openMenu: (e: MouseEvent, path: string, isDir: boolean) => void, background: (e: MouseEvent) => void) {
  return {
    onClick: (e: MouseEvent) => {
      const row = rowOf(e.target);
      if (row) activateRow(row, e.ctrlKey || e.metaKey);
    },
    onAuxClick: (e: MouseEvent) => {
      const row = rowOf(e.target);
      if (row && !row.isDir && !row.notUtf8 && e.button === 1) runCommand("file.openPath", { path: row.path, pin: true });
    },
    onDoubleClick: (e: MouseEvent) => {
      const row = rowOf(e.target);
      if (row && !row.isDir && !row.notUtf8) runCommand("tab.pin", { path: row.path });
    },
    onContextMenu: (e: MouseEvent) => {
      const row = rowOf(e.target);
      if (row?.notUtf8) {
        e.preventDefault();
        refuseNotUtf8(row.path);
      } else if (row) openMenu(e, row.path, row.isDir);
      else background(e);
    },
    onDragStart: (e: DragEvent) => {
      const row = rowOf(e.target);
      if (!row || row.isDir || row.notUtf8) {
        if (row?.notUtf8) e.preventDefault();
        return;
      }
      e.dataTransfer.setData(DRAG_PATH_TYPE, row.path);
      e.dataTransfer.setData("text/plain", row.path);
      e.dataTransfer.effectAllowed = "copy";
    },
  };
}
