import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { buildCommandMenu, runCommand } from "../commands";
import { isWatched, watchPresenceStore } from "../agents/presence";
import { useDocumentStore } from "../documents/store";
import { renameEntry } from "../workspace/fileOps";
import { relativeTime, translate } from "../i18n";
import { useTick } from "../lib/useTick";
import { listHomeDir } from "../workspace/homeFeed";
import { useWorkspaceStore, type Tab } from "../workspace/store";
import { IconButton } from "../ground/controls/Button";
import { cx } from "../ground/controls/cx";
import { ContextMenu } from "../ground/controls/Menu";
import { tooltipProps } from "../ground/controls/tooltips";
import { InlineNameInput } from "../ground/InlineNameInput";
import { TAB_CONTEXT_MENU } from "../commands/menus";
import {
  dropGap,
  fileNameOf,
  inDropBand,
  markerX,
  noteFileName,
  reorderTarget,
  TAB_DRAG_THRESHOLD,
  TAB_EDGE_FADE,
  tabScrollEdges,
  validateTabName,
} from "../ground/tabMath";

const DRAG = { "data-ql-drag-region": "" };

function folderOf(path: string): string {
  const at = path.lastIndexOf("/");
  return at <= 0 ? "/" : path.slice(0, at);
}

function edgeMask(hasLeft: boolean, hasRight: boolean): string | undefined {
  if (!hasLeft && !hasRight) return undefined;
  const l = hasLeft ? `transparent 0, #000 ${TAB_EDGE_FADE}px` : "#000 0";
  const r = hasRight ? `#000 calc(100% - ${TAB_EDGE_FADE}px), transparent 100%` : "#000 100%";
  return `linear-gradient(to right, ${l}, ${r})`;
}

function savedTipText(at: number, now: number): string {
  return translate("saved.ago", { ago: relativeTime(Math.max(0, now - at)) });
}

interface DragState {
  from: number;
  gap: number;
  left: number;
}

function DocTab({
  tab,
  index,
  active,
  dirty,
  lastSavedAt,
  renaming,
  dragging,
  onRenameEnd,
  onPress,
  swallowClick,
  onMenu,
}: {
  tab: Tab;
  index: number;
  active: boolean;
  dirty: boolean;
  lastSavedAt: number | null;
  renaming: boolean;
  dragging: boolean;
  onRenameEnd: () => void;
  onPress: (e: React.PointerEvent<HTMLDivElement>, index: number) => void;
  swallowClick: () => boolean;
  onMenu: (x: number, y: number, tab: Tab) => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const name = fileNameOf(tab.path) || tab.path;
  const watched = watchPresenceStore((s) => isWatched(s.presence, tab.path));
  const [siblings, setSiblings] = useState<string[]>([]);
  useEffect(() => {
    if (active) ref.current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [active]);
  useEffect(() => {
    if (!renaming) return;
    const root = useWorkspaceStore.getState().home.root;
    let live = true;
    void listHomeDir(root, folderOf(tab.path), { onError: "ignore" }).then((entries) => {
      if (live && entries) setSiblings(entries.map((e) => e.name));
    });
    return () => {
      live = false;
    };
  }, [renaming, tab.path]);
  const now = useTick("second", active && lastSavedAt !== null);
  const tip = active && lastSavedAt !== null ? savedTipText(lastSavedAt, now) : null;
  return (
    <div
      ref={ref}
      role="tab"
      aria-selected={active}
      data-tab-index={index}
      data-ql-doc-tab={tab.path}
      className={cx(
        "group ql-state flex h-8 max-w-40 shrink-0 items-center gap-1 pr-1 pl-2 text-sm text-muted-foreground select-none",
        dragging && "opacity-50",
      )}
      {...(tip ? tooltipProps(tip) : {})}
      onPointerDown={(e) => {
        if (renaming || e.button !== 0 || (e.target as Element).closest("button")) return;
        onPress(e, index);
      }}
      onClick={() => {
        if (renaming || swallowClick()) return;
        runCommand("tab.activate", { path: tab.path }, { source: "ui" });
      }}
      onDoubleClick={() => {
        if (renaming) return;
        if (tab.pinned) runCommand("file.rename", { path: tab.path, surface: "tab" }, { source: "ui" });
        else runCommand("tab.pin", { path: tab.path }, { source: "ui" });
      }}
      onAuxClick={(e) => {
        if (e.button !== 1) return;
        e.preventDefault();
        runCommand("tab.close", { path: tab.path }, { source: "ui" });
      }}
      onMouseDown={(e) => {
        if (e.button === 1) e.preventDefault();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(e.clientX, e.clientY, tab);
      }}
    >
      {tab.session || watched ? (
        <span
          aria-hidden="true"
          data-ql-agent-dot={watched ? "watching" : "session"}
          className="size-1.5 shrink-0 rounded-full bg-agent"
        />
      ) : null}
      {renaming ? (
        <InlineNameInput
          variant="tab"
          initial={name}
          validate={(text) => validateTabName(text, name, siblings)}
          onSubmit={async (text) => {
            const next = noteFileName(text);
            if (next !== name) await renameEntry({ path: tab.path, is_dir: false }, next);
            onRenameEnd();
          }}
          onCancel={onRenameEnd}
        />
      ) : (
        <>
          <span className={cx("min-w-0 truncate", !tab.pinned && "italic")}>{name}</span>
          <span className="relative flex size-5 shrink-0 items-center justify-center">
            {active && dirty ? (
              <span data-ql-tab-dirty="" aria-hidden="true" className="size-1.5 rounded-full bg-muted-foreground group-hover:invisible" />
            ) : null}
            <IconButton
              icon="close"
              size="sm"
              title={translate("tab.close")}
              data-ql-tab-close={tab.path}
              className="absolute inset-0 opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
              onClick={(e) => {
                e.stopPropagation();
                runCommand("tab.close", { path: tab.path }, { source: "ui" });
              }}
            />
          </span>
        </>
      )}
    </div>
  );
}

/** The entered home's document tabs, in the top bar. */
function TabBar() {
  const tabs = useWorkspaceStore((s) => s.tabs);
  const renameRequest = useWorkspaceStore((s) => s.renameRequest);
  const docPath = useDocumentStore((s) => s.path);
  const dirty = useDocumentStore((s) => s.dirty);
  const lastSavedAt = useDocumentStore((s) => s.lastSavedAt);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; tab: Tab } | null>(null);
  const [allMenu, setAllMenu] = useState<{ x: number; y: number } | null>(null);
  const [edges, setEdges] = useState({ hasLeft: false, hasRight: false, overflowing: false });
  const [drag, setDrag] = useState<DragState | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const allRef = useRef<HTMLButtonElement>(null);
  const swallow = useRef(false);

  useEffect(() => {
    if (renameRequest && tabs.some((t) => t.path === renameRequest)) {
      setRenaming(renameRequest);
      useWorkspaceStore.getState().requestRename(null);
    }
  }, [renameRequest, tabs]);

  const readEdges = useCallback(() => {
    const el = list.current;
    if (!el) return;
    const next = tabScrollEdges(el.scrollLeft, el.clientWidth, el.scrollWidth);
    setEdges((cur) => (cur.hasLeft === next.hasLeft && cur.hasRight === next.hasRight ? cur : next));
  }, []);
  useLayoutEffect(readEdges, [tabs, readEdges]);
  useEffect(() => {
    const el = list.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(readEdges);
    ro.observe(el);
    return () => ro.disconnect();
  }, [readEdges]);

  const rects = () =>
    [...(list.current?.querySelectorAll<HTMLElement>("[data-tab-index]") ?? [])].map((el) => el.getBoundingClientRect());

  const onPress = (e: React.PointerEvent<HTMLDivElement>, from: number) => {
    const startX = e.clientX;
    const target = e.currentTarget;
    const id = e.pointerId;
    target.setPointerCapture?.(id);
    let state: DragState | null = null;
    const markerFor = (gap: number) => {
      const el = list.current!;
      const box = el.getBoundingClientRect();
      return markerX(rects(), gap) - box.left + el.scrollLeft;
    };
    const move = (ev: PointerEvent) => {
      if (!state && Math.abs(ev.clientX - startX) < TAB_DRAG_THRESHOLD) return;
      if (!state) state = { from, gap: from, left: -1 };
      else {
        const gap = dropGap(rects(), ev.clientX);
        state = { from, gap, left: markerFor(gap) };
      }
      setDrag(state);
    };
    const end = (ev: PointerEvent, cancelled: boolean) => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", up);
      target.removeEventListener("pointercancel", cancel);
      setDrag(null);
      if (!state) return;
      swallow.current = true;
      setTimeout(() => (swallow.current = false), 0);
      if (cancelled) return;
      const box = list.current?.getBoundingClientRect();
      if (!box || !inDropBand(ev.clientY, box.top, box.bottom)) return;
      const r = rects();
      const gap = r.length ? dropGap(r, ev.clientX) : state.gap;
      const to = reorderTarget(state.from, gap);
      if (to !== state.from) useWorkspaceStore.getState().reorderTab(state.from, to);
    };
    const up = (ev: PointerEvent) => end(ev, false);
    const cancel = (ev: PointerEvent) => end(ev, true);
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", up);
    target.addEventListener("pointercancel", cancel);
  };

  const mask = edgeMask(edges.hasLeft, edges.hasRight);
  return (
    <div data-ql-tab-bar="" {...DRAG} className="flex h-full min-w-0 flex-1 items-center gap-0.5">
      <div
        ref={list}
        role="tablist"
        {...DRAG}
        className="relative flex h-full min-w-0 items-center gap-1 overflow-x-auto px-1 [scrollbar-width:none]"
        style={mask ? { maskImage: mask, WebkitMaskImage: mask } : undefined}
        onScroll={readEdges}
      >
        {tabs.map((tab, i) => (
          <DocTab
            key={tab.path}
            tab={tab}
            index={i}
            active={tab.path === docPath}
            dirty={dirty}
            lastSavedAt={tab.path === docPath ? lastSavedAt : null}
            renaming={renaming === tab.path}
            dragging={drag?.from === i}
            onRenameEnd={() => setRenaming(null)}
            onPress={onPress}
            swallowClick={() => swallow.current}
            onMenu={(x, y, t) => setMenu({ x, y, tab: t })}
          />
        ))}
        {drag && drag.left >= 0 ? (
          <span
            aria-hidden="true"
            data-ql-tab-drop-marker=""
            className="pointer-events-none absolute top-1 bottom-1 w-0.5 -translate-x-1/2 rounded bg-primary"
            style={{ left: drag.left }}
          />
        ) : null}
      </div>
      {edges.overflowing ? (
        <IconButton
          ref={allRef}
          icon="chevronDown"
          size="lg"
          title={translate("tab.overflowMenu")}
          aria-haspopup="menu"
          aria-expanded={allMenu !== null}
          onClick={(e) => {
            if (allMenu) return setAllMenu(null);
            const r = e.currentTarget.getBoundingClientRect();
            setAllMenu({ x: r.left, y: r.bottom });
          }}
        />
      ) : null}
      <IconButton icon="add" size="lg" title={translate("cmd.newTab")} onClick={() => runCommand("file.newTab", {}, { source: "ui" })} />
      {menu ? (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          items={buildCommandMenu(TAB_CONTEXT_MENU, { ctx: { path: menu.tab.path, surface: "tab" }, source: "context-menu" })}
        />
      ) : null}
      {allMenu ? (
        <ContextMenu
          x={allMenu.x}
          y={allMenu.y}
          trigger={allRef.current}
          onClose={() => setAllMenu(null)}
          items={tabs.map((t) => ({
            label: fileNameOf(t.path) || t.path,
            active: t.path === docPath,
            onSelect: () => runCommand("tab.activate", { path: t.path }, { source: "ui" }),
          }))}
        />
      ) : null}
    </div>
  );
}

export default memo(TabBar);
