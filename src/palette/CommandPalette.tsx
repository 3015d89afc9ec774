// The one palette: files of the home, commands, headings, typed paths and homes, picked by the
// query's first character. Filtering is our own; cmdk only draws the list and moves the highlight.
import { Command } from "cmdk";
import { useEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { call, logError } from "../call/call";
import { translate } from "../i18n";
import { opensAs } from "../lib/opensAs";
import { headingIndexOf } from "../editor/syntax/headingIndex";
import { currentEditor } from "../editor/core/state";
import { recentFiles } from "../ground/prefs";
import { ModalFrame } from "../ground/controls/Modal";
import { Icon } from "../ground/controls/Icon";
import AttentionDot from "../ground/AttentionDot";
import { Kbd } from "../ground/controls/Kbd";
import { cx } from "../ground/controls/cx";
import { getHomeFiles, homeChangedFeed, peekHomeFiles, type HomeFiles } from "../workspace/homeFeed";
import { homeList, listHomeMemories } from "../workspace/homeMemory";
import { useWorkspaceStore } from "../workspace/store";
import { allCommands, getCommand, runCommand, type CommandContext } from "../commands/framework";
import { bindingParts, formatBinding, runPaletteKey } from "../commands/keys";
import { usePaletteStore } from "../commands/stores";
import {
  CHIPS,
  chipPressed,
  commandSections,
  defaultValue,
  emptyMessage,
  fileRows,
  headingIndent,
  headingRows,
  homeRows,
  inputForChip,
  normalizeInput,
  offerName,
  paletteQuery,
  recentRows,
  splitPath,
  tildePath,
  typedPath,
  type CommandSection,
  type PaletteRow,
} from "./model";

const EMPTY_FILES: HomeFiles = { files: [], truncated: false, version: 0 };

// Under WebDriver each filtering of the home's files is recorded, for the benchmark to read.
const timed = typeof navigator !== "undefined" && navigator.webdriver === true;

function timedFileRows(files: readonly string[], query: string): PaletteRow[] {
  if (!timed) return fileRows(files, query);
  const start = performance.now();
  const rows = fileRows(files, query);
  performance.measure("ql:palette-filter", { start, end: performance.now() });
  return rows;
}

/** One key cap with the command's first key as the rest of the window writes it; nothing when it has none. */
export function CommandKeyCap({ id }: { id: string }) {
  const key = getCommand(id)?.keys?.[0];
  if (!key) return null;
  return <Kbd>{formatBinding(key)}</Kbd>;
}

function Caps({ parts }: { parts: readonly string[] }) {
  return (
    <span className="flex shrink-0 items-center gap-0.5">
      {parts.map((p, i) => (
        <Kbd key={i}>{p}</Kbd>
      ))}
    </span>
  );
}

function joinRoot(root: string, rel: string): string {
  return root.endsWith("/") ? root + rel : root + "/" + rel;
}

/** The command a row runs and its context. */
function rowAction(row: PaletteRow, root: string): { id: string; ctx: CommandContext } | null {
  switch (row.kind) {
    case "file":
      return { id: "file.openPath", ctx: { path: joinRoot(root, row.rel) } };
    case "recent":
      return { id: "file.openPath", ctx: { path: row.path } };
    case "command":
      return { id: row.id, ctx: {} };
    case "heading":
      return { id: "outline.jump", ctx: { pos: row.pos } };
    case "path":
      return row.isDir
        ? { id: "workspace.openFolder", ctx: { path: row.path } }
        : { id: "file.openPath", ctx: { path: row.path } };
    case "home":
      return { id: "workspace.enter", ctx: { path: row.home.path } };
    case "openOther":
      return { id: "workspace.openFolderPicker", ctx: {} };
  }
}

function useHomeFiles(root: string): HomeFiles {
  const [files, setFiles] = useState<HomeFiles>(() => (root ? peekHomeFiles(root) : null) ?? EMPTY_FILES);
  useEffect(() => {
    if (!root) return;
    let live = true;
    const fetch = () =>
      getHomeFiles(root).then(
        (answer) => {
          if (live) setFiles(answer);
        },
        (e) => logError("palette file list", e),
      );
    void fetch();
    const stop = homeChangedFeed.subscribe((p) => {
      if (p.root === root) void fetch();
    });
    return () => {
      live = false;
      stop();
    };
  }, [root]);
  return files;
}

function useRecentFiles(): string[] {
  const [paths, setPaths] = useState<string[]>([]);
  useEffect(() => {
    const list = recentFiles.read();
    if (list.length === 0) return;
    let live = true;
    void call<boolean[] | null>("paths_exist", { paths: list }, { onError: "log" }).then((exists) => {
      if (live && Array.isArray(exists)) setPaths(list.filter((_, i) => exists[i] === true));
    });
    return () => {
      live = false;
    };
  }, []);
  return paths;
}

function useUserHome(): string | null {
  const [dir, setDir] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void call<string>("plugin:path|resolve_directory", { directory: "home" }, { onError: "ignore" }).then((d) => {
      if (live && typeof d === "string" && d !== "") setDir(d.length > 1 && d.endsWith("/") ? d.slice(0, -1) : d);
    });
    return () => {
      live = false;
    };
  }, []);
  return dir;
}

/** The checks of a typed path; an answer for an older path is dropped. */
function usePathChecks(path: string | null): { exists: boolean; isDir: boolean } {
  const [checks, setChecks] = useState({ path: null as string | null, exists: false, isDir: false });
  useEffect(() => {
    setChecks({ path, exists: false, isDir: false });
    if (path === null) return;
    let live = true;
    const asked = Promise.all([
      call<boolean[]>("paths_exist", { paths: [path] }, { onError: "ignore" }),
      call<boolean>("is_dir", { path }, { onError: "ignore" }),
    ]);
    void asked.then(([exists, isDir]) => {
      if (live) setChecks({ path, exists: Array.isArray(exists) && exists[0] === true, isDir: isDir === true });
    });
    return () => {
      live = false;
    };
  }, [path]);
  return checks.path === path ? checks : { exists: false, isDir: false };
}

export default function CommandPalette() {
  const workspaceMode = useRef(usePaletteStore.getState().mode === "workspace").current;
  const [input, setInput] = useState(() => normalizeInput(usePaletteStore.getState().initialQuery));
  const [queryText, setQueryText] = useState(input);
  const composing = useRef(false);
  const root = useWorkspaceStore((s) => s.home.root);
  const listVersion = useWorkspaceStore((s) => s.workspaceListVersion);
  const homeFiles = useHomeFiles(root);
  const recent = useRecentFiles();
  const userHome = useUserHome();
  const close = () => usePaletteStore.getState().closePalette();

  const { mode, query } = paletteQuery(queryText, workspaceMode);
  const path = mode === "path" ? typedPath(query, userHome) : null;
  const checks = usePathChecks(path);

  const homes = useMemo(
    () => (workspaceMode ? homeList(listHomeMemories(), root) : []),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [workspaceMode, root, listVersion],
  );
  const sections = useMemo<CommandSection[]>(
    () => (mode === "commands" ? commandSections(allCommands(), query) : []),
    [mode, query],
  );
  const headings = useMemo(() => {
    if (mode !== "outline") return null;
    const view = currentEditor()?.view;
    return view ? headingIndexOf(view.state) : null;
  }, [mode]);

  const rows = useMemo<PaletteRow[]>(() => {
    switch (mode) {
      case "workspace":
        return homeRows(homes, query);
      case "commands":
        return sections.flatMap((s) => s.rows);
      case "outline":
        return headings ? headingRows(headings, query) : [];
      case "path":
        return path === null
          ? []
          : [{ kind: "path", value: "path:" + path, path, text: query, exists: checks.exists, isDir: checks.isDir }];
      case "files":
        return query === "" ? recentRows(recent) : timedFileRows(homeFiles.files, query);
    }
  }, [mode, query, homes, sections, headings, path, checks.exists, checks.isDir, recent, homeFiles]);

  const createCtx: CommandContext = { path: root, text: query };
  const offer = useMemo(() => {
    if (mode !== "files" || query === "" || rows.length > 0 || !root) return null;
    const cmd = getCommand("file.createFromQuery");
    if (!cmd || (cmd.when && !cmd.when({ path: root, text: query }))) return null;
    if (cmd.disabledReason?.({ path: root, text: query })) return null;
    return offerName(query);
  }, [mode, query, rows.length, root]);

  const fallback = useMemo(() => defaultValue(mode, rows), [mode, rows]);
  const [value, setValue] = useState(fallback);
  const lastRows = useRef(rows);
  if (lastRows.current !== rows) {
    lastRows.current = rows;
    if (value !== fallback) setValue(fallback);
  }

  const select = (row: PaletteRow) => {
    const action = rowAction(row, root);
    close();
    if (action) setTimeout(() => runCommand(action.id, action.ctx, { source: "palette" }), 0);
  };

  const changeInput = (text: string) => {
    const next = normalizeInput(text);
    setInput(next);
    if (!composing.current) setQueryText(next);
  };

  const onInputKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing || composing.current) return;
    if (!workspaceMode && input === "" && (e.key === "ArrowLeft" || e.key === "ArrowRight")) {
      e.preventDefault();
      changeInput(e.key === "ArrowLeft" ? "@" : ">");
      return;
    }
    if (e.key === "Enter" && e.shiftKey && offer !== null) {
      if (runPaletteKey(e.nativeEvent, createCtx)) {
        e.preventDefault();
        close();
      }
    }
  };

  const truncatedNote = mode === "files" && homeFiles.truncated;
  const placeholder = translate(workspaceMode ? "palette.placeholderWorkspace" : "palette.placeholderFiles");

  return (
    <ModalFrame anchor="top" offset="14vh" width="min(560px, 90vw)" onScrimPress={close} className="ql-palette">
      <Command
        shouldFilter={false}
        vimBindings={false}
        value={value}
        onValueChange={setValue}
        label={translate("palette.placeholderFiles")}
        className="flex min-h-0 flex-col"
      >
        <div className="flex items-center gap-2 border-b border-border px-3">
          <input
            data-ql-palette-input=""
            autoFocus
            className="min-w-0 flex-1 bg-transparent py-3 text-sm outline-none placeholder:text-muted-foreground"
            placeholder={placeholder}
            value={input}
            spellCheck={false}
            onChange={(e) => changeInput(e.target.value)}
            onCompositionStart={() => {
              composing.current = true;
            }}
            onCompositionEnd={(e) => {
              composing.current = false;
              const next = normalizeInput(e.currentTarget.value);
              setInput(next);
              setQueryText(next);
            }}
            onKeyDown={onInputKey}
          />
          {workspaceMode ? null : (
            <div className="flex shrink-0 gap-1">
              {CHIPS.map((chip) => (
                <button
                  key={chip.key}
                  type="button"
                  tabIndex={-1}
                  data-ql-palette-chip={chip.mode}
                  aria-pressed={chipPressed(chip, mode)}
                  className={cx(
                    "rounded px-1.5 py-0.5 text-[11px]",
                    chipPressed(chip, mode) ? "bg-state-selected text-foreground" : "text-muted-foreground hover:bg-state-hover",
                  )}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => changeInput(inputForChip(chip, input, mode))}
                >
                  {translate(chip.key)}
                </button>
              ))}
            </div>
          )}
        </div>
        <Command.List
          aria-label={translate("palette.placeholderFiles")}
          className="max-h-[320px] overflow-y-auto p-1 text-sm"
        >
          {mode === "commands" && query === ""
            ? sections.map((s) => (
                <Command.Group
                  key={s.heading}
                  heading={s.heading}
                  className="[&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:pb-1 [&_[cmdk-group-heading]]:pt-2 [&_[cmdk-group-heading]]:text-[11px] [&_[cmdk-group-heading]]:text-muted-foreground"
                >
                  {s.rows.map((r) => (
                    <Row key={r.value} row={r} userHome={userHome} onSelect={select} />
                  ))}
                </Command.Group>
              ))
            : rows.map((r) => <Row key={r.value} row={r} userHome={userHome} onSelect={select} />)}
          {truncatedNote ? (
            <div data-ql-palette-note="" className="px-2 py-1.5 text-xs text-muted-foreground">
              {translate("palette.indexIncomplete")}
            </div>
          ) : null}
          {rows.length === 0 ? (
            offer !== null ? (
              <div data-ql-palette-offer="" className="flex items-center gap-2 px-2 py-2 text-muted-foreground">
                <Icon name="newFile" />
                <span className="min-w-0 flex-1 truncate">{translate("palette.createFile", { name: offer })}</span>
                <CommandKeyCap id="file.createFromQuery" />
              </div>
            ) : (
              <div data-ql-palette-empty="" className="px-2 py-3 text-center text-muted-foreground">
                {translate(emptyMessage(mode, query, headings !== null && headings.length > 0))}
              </div>
            )
          ) : null}
        </Command.List>
      </Command>
    </ModalFrame>
  );
}

function Row({
  row,
  userHome,
  onSelect,
}: {
  row: PaletteRow;
  userHome: string | null;
  onSelect: (row: PaletteRow) => void;
}) {
  const base = "flex cursor-default items-center gap-2 rounded px-2 py-1.5 data-[selected=true]:bg-state-selected data-[disabled=true]:opacity-60";
  const item = (children: ReactNode, disabled = false, style?: CSSProperties) => (
    <Command.Item
      value={row.value}
      disabled={disabled}
      onSelect={() => onSelect(row)}
      className={base}
      style={style}
      data-ql-palette-row={row.kind}
    >
      {children}
    </Command.Item>
  );
  switch (row.kind) {
    case "file": {
      const { name, folder } = splitPath(row.rel);
      return item(
        <>
          <Icon name={row.image ? "imageFile" : "file"} />
          <span className="truncate">{name}</span>
          {folder ? <span className="min-w-0 truncate text-xs text-muted-foreground">{folder}</span> : null}
        </>,
      );
    }
    case "recent": {
      const { name, folder } = splitPath(row.path);
      return item(
        <>
          <Icon name="file" />
          <span className="truncate">{name}</span>
          <span className="min-w-0 truncate text-xs text-muted-foreground">{tildePath(folder, userHome)}</span>
        </>,
      );
    }
    case "command":
      return item(
        <>
          <span className="min-w-0 flex-1 truncate">{row.title}</span>
          {row.reason !== null ? (
            <span className="shrink-0 text-xs text-muted-foreground">{row.reason}</span>
          ) : (
            row.caps.map((parts, i) => <Caps key={i} parts={parts} />)
          )}
        </>,
        row.reason !== null,
      );
    case "heading":
      return item(
        <>
          <Icon name="heading" />
          <span className="truncate">{row.text}</span>
        </>,
        false,
        { paddingLeft: headingIndent(row.level) },
      );
    case "path":
      return item(
        <>
          <Icon name={row.isDir ? "folder" : opensAs(row.path) === "image" ? "imageFile" : "file"} />
          <span className="min-w-0 flex-1 truncate">{row.text}</span>
          {row.exists ? (
            <>
              {row.isDir ? <span className="text-xs text-muted-foreground">{translate("palette.openAsFolder")}</span> : null}
              <Kbd>↵</Kbd>
            </>
          ) : (
            <span className="shrink-0 text-xs text-muted-foreground">{translate("palette.pathNotFound")}</span>
          )}
        </>,
        !row.exists,
      );
    case "home":
      return item(
        <>
          <AttentionDot path={row.home.path} />
          <Icon name="folder" />
          <span className="truncate">{row.home.name}</span>
          <span className="min-w-0 flex-1 truncate text-xs text-muted-foreground">{row.home.path}</span>
          {row.home.current ? (
            <Icon name="check" />
          ) : (
            <button
              type="button"
              tabIndex={-1}
              data-tip={translate("workspace.remove")}
              aria-label={translate("workspace.remove")}
              className="rounded p-0.5 text-muted-foreground hover:bg-state-hover"
              onPointerDown={(e) => e.stopPropagation()}
              onClick={(e) => {
                e.stopPropagation();
                runCommand("workspace.remove", { path: row.home.path }, { source: "palette" });
              }}
            >
              <Icon name="close" />
            </button>
          )}
        </>,
        row.home.current,
      );
    case "openOther":
      return item(
        <>
          <Icon name="folderOpen" />
          <span className="truncate">{translate("workspace.openOther")}</span>
        </>,
      );
  }
}
