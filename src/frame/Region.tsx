import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { runCommand } from "../commands";
import { translate } from "../i18n";
import { useDocumentStore } from "../documents/store";
import { firstBindingText } from "../ground/commandHost";
import { IconButton } from "../ground/controls/Button";
import { cx } from "../ground/controls/cx";
import { regionDragWidth } from "../ground/layoutMath";
import { usePanelLayoutStore } from "../ground/layoutStore";
import { leftPeek } from "./leftPeek";
import { useRegionWidthStyle, windowWidth } from "./liveWidths";
import { PanelStack } from "./PanelStack";
import { Splitter } from "./Splitter";
import { REGION_LIMITS, type RegionMode, type Side } from "../ground/panelModel";

export function usePeekShown(): boolean {
  return useSyncExternalStore(leftPeek.subscribe, leftPeek.get);
}

export function LeftRegionToggle({ shown, peeks }: { shown: boolean; peeks: boolean }) {
  const key = firstBindingText("view.toggleLeftRegion");
  const tip = translate(shown ? "app.collapseSidebar" : "app.expandSidebar") + (key ? " " + key : "");
  return (
    <IconButton
      icon={shown ? "panelCollapse" : "panelExpand"}
      size="lg"
      title={tip}
      data-ql-region-toggle="left"
      onPointerEnter={peeks ? () => leftPeek.enter() : undefined}
      onPointerLeave={peeks ? () => leftPeek.leave() : undefined}
      onClick={() => {
        if (shown) leftPeek.hold();
        runCommand("view.toggleLeftRegion", { shown });
      }}
    />
  );
}

export interface RegionProps {
  side: Side;
  show: RegionMode;
  ids: readonly string[];
  /** Whether the region on the other side is docked, which narrows how wide this one may grow. */
  otherDocked: boolean;
  /**
   * False until the editor is shown: the panels' contents (the file tree's rows, the outline) then
   * mount in the editor's own commit, drawn from what the start-up listed and loaded ahead, not
   * in commits of their own around it.
   */
  contentShown?: boolean;
}

export function Region({ side, show, ids, otherDocked, contentShown = true }: RegionProps) {
  const sized = useRegionWidthStyle<HTMLElement>(side, "width", true);
  const setRegionWidth = usePanelLayoutStore((s) => s.setRegionWidth);
  const peekShown = usePeekShown();
  const canPeek = side === "left" && show !== "docked" && ids.length > 0;
  useEffect(() => {
    if (side === "left" && !canPeek) leftPeek.reset();
  }, [side, canPeek]);
  const state: RegionMode = side === "right" ? show : show === "docked" ? "docked" : peekShown && canPeek ? "floating" : "hidden";
  const [mounted, setMounted] = useState(state !== "hidden");
  if (state !== "hidden" && !mounted) setMounted(true);

  const asideRef = sized.ref;
  const docPath = useDocumentStore((s) => s.path);
  const pinned = useSyncExternalStore(leftPeek.subscribe, leftPeek.pinned);
  useEffect(() => {
    if (side !== "left" || !pinned) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Element | null;
      if (asideRef.current?.contains(t) || (t instanceof Element && t.closest("[data-ql-region-toggle=left]"))) return;
      leftPeek.reset();
    };
    window.addEventListener("pointerdown", onDown, true);
    return () => window.removeEventListener("pointerdown", onDown, true);
  }, [side, pinned]);
  const firstDoc = useRef(docPath);
  useEffect(() => {
    if (side !== "left" || firstDoc.current === docPath) return;
    firstDoc.current = docPath;
    if (leftPeek.pinned()) leftPeek.reset();
  }, [side, docPath]);

  const drag = useRef<{ start: number; collapse: boolean } | null>(null);
  const floating = state === "floating";
  return (
    <aside
      ref={asideRef}
      data-ql-region={side}
      data-ql-region-state={state}
      aria-label={translate(side === "left" ? "app.collapseSidebar" : "panel.intercom")}
      className={cx(
        "flex min-h-0 shrink-0 flex-col border-border bg-background",
        side === "left" ? "border-r" : "border-l",
        floating && "absolute inset-y-0 z-30 shadow-xl",
        floating && (side === "left" ? "left-0" : "right-0"),
        state === "hidden" && "hidden",
      )}
      style={sized.style}
      onPointerEnter={side === "left" && floating ? () => leftPeek.enter() : undefined}
      onPointerLeave={side === "left" && floating ? () => leftPeek.leave() : undefined}
    >
      <div className={cx("flex min-h-0 flex-1", side === "left" ? "flex-row" : "flex-row-reverse")}>
        <div className="flex min-h-0 min-w-0 flex-1 flex-col">{mounted ? <PanelStack side={side} ids={ids} contentShown={contentShown} /> : null}</div>
        {state === "docked" ? (
          <Splitter
            axis="x"
            label={translate("panel.resize")}
            onStart={() => {
              drag.current = { start: usePanelLayoutStore.getState().regionWidth[side], collapse: false };
            }}
            onDrag={(delta) => {
              const d = drag.current;
              if (!d) return;
              const target = side === "left" ? d.start + delta : d.start - delta;
              const widths = usePanelLayoutStore.getState().regionWidth;
              const other = otherDocked ? widths[side === "left" ? "right" : "left"] : 0;
              const r = regionDragWidth(side, target, windowWidth.get(), other);
              d.collapse = r.collapse;
              setRegionWidth(side, r.width);
            }}
            onEnd={(cancelled) => {
              const d = drag.current;
              drag.current = null;
              if (!cancelled && d?.collapse) runCommand("view.toggleLeftRegion", { shown: true });
            }}
            onReset={() => setRegionWidth(side, REGION_LIMITS[side].default)}
          />
        ) : null}
      </div>
    </aside>
  );
}

