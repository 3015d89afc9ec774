import { memo, useCallback, useMemo, useRef, useState, type CSSProperties, type Ref } from "react";
import { translate } from "../i18n";
import { useWorkspaceStore } from "../workspace/store";
import { dragPair, naturalBounds, ratiosFromHeights, stackLayout } from "../ground/layoutMath";
import { usePanelLayoutStore } from "../ground/layoutStore";
import { PanelContext, PanelHead, type PanelContextValue } from "../parts/PanelParts";
import { panelDef, type PanelDef } from "./panels";
import { effectiveFoldedIds, type Side } from "../ground/panelModel";
import { RegionBoundary } from "../ground/RegionBoundary";
import { Splitter } from "./Splitter";

const HEAD_PX = 28;

export interface PanelCardProps {
  def: PanelDef;
  side: Side;
  maximized: boolean;
  folded: boolean;
  headOnly: boolean;
  style?: CSSProperties;
  cardRef?: Ref<HTMLElement>;
  onNatural: (height: number | undefined) => void;
  /** False until the window's first frame with the editor: the panel's content mounts in that commit. */
  contentShown?: boolean;
}

export function PanelCard({ def, side, maximized, folded, headOnly, style, cardRef, onNatural, contentShown = true }: PanelCardProps) {
  const ctx = useMemo<PanelContextValue>(
    () => ({ def, side, maximized, folded, reportNatural: onNatural }),
    [def, side, maximized, folded, onNatural],
  );
  const state = maximized ? "maximized" : folded ? "folded" : headOnly ? "head" : "open";
  // The same element while the panel is the same: the stack re-renders on every height report
  // and splitter move, and a panel's content (a long file tree) need not follow.
  const Content = def.Content;
  const content = useMemo(() => (contentShown ? <Content /> : null), [Content, contentShown]);
  return (
    <section
      ref={cardRef}
      data-ql-panel={def.id}
      data-ql-panel-state={state}
      aria-label={def.title()}
      className="flex min-h-0 flex-col overflow-hidden bg-background"
      style={headOnly || folded ? { height: HEAD_PX, flex: "0 0 auto" } : style}
    >
      <PanelContext.Provider value={ctx}>
        {def.ownHead ? null : <PanelHead />}
        <div className={folded || headOnly ? "hidden" : "flex min-h-0 flex-1 flex-col"}>
          <RegionBoundary region={`panel-${def.id}`}>{content}</RegionBoundary>
        </div>
      </PanelContext.Provider>
    </section>
  );
}

export const PanelStack = memo(function PanelStack({ side, ids, contentShown = true }: { side: Side; ids: readonly string[]; contentShown?: boolean }) {
  const defs = useMemo(() => ids.map((id) => panelDef(id)).filter((d): d is PanelDef => !!d), [ids]);
  const listed = useMemo(() => defs.map((d) => d.id), [defs]);
  const homeFolded = useWorkspaceStore((s) => s.regions.folded);
  const windowFolded = useWorkspaceStore((s) => s.windowFolded);
  const maximizedId = useWorkspaceStore((s) => s.maximized[side]);
  const ratios = usePanelLayoutStore((s) => s.stackRatios[side]);
  const setStackRatios = usePanelLayoutStore((s) => s.setStackRatios);
  const folded = useMemo(() => new Set(effectiveFoldedIds(homeFolded, windowFolded)), [homeFolded, windowFolded]);
  const maximized = maximizedId && listed.includes(maximizedId) ? maximizedId : null;
  const layout = stackLayout(listed, folded, ratios);

  const [natural, setNatural] = useState<Record<string, number>>({});
  const reporters = useRef(new Map<string, (h: number | undefined) => void>());
  const reporterFor = useCallback((id: string) => {
    let fn = reporters.current.get(id);
    if (!fn) {
      fn = (h) =>
        setNatural((cur) => {
          if (h === undefined) {
            if (!(id in cur)) return cur;
            const next = { ...cur };
            delete next[id];
            return next;
          }
          if (id in cur && Math.abs(cur[id] - h) < 0.5) return cur;
          return { ...cur, [id]: h };
        });
      reporters.current.set(id, fn);
    }
    return fn;
  }, []);

  const cards = useRef(new Map<string, HTMLElement>());
  const dragStart = useRef<number[] | null>(null);

  return (
    <div data-ql-stack={side} className="flex min-h-0 flex-1 flex-col pb-1.5">
      {layout.map((entry, i) => {
        const def = defs[i];
        const isMax = maximized === def.id;
        const headOnly = maximized !== null && !isMax;
        const bounds = naturalBounds(def.minHeight, natural[def.id]);
        const style: CSSProperties = isMax
          ? { flex: "1 1 0px" }
          : { flexGrow: entry.grow, flexShrink: 1, flexBasis: 0, minHeight: bounds.min, maxHeight: bounds.max };
        return (
          <div key={def.id} className="contents">
            {i > 0 && maximized === null ? (
              <Splitter
                axis="y"
                label={translate("panel.resize")}
                inert={!entry.handle}
                onStart={() => {
                  dragStart.current = listed.map((id) => cards.current.get(id)?.getBoundingClientRect().height ?? 0);
                }}
                onDrag={(delta) => {
                  const start = dragStart.current;
                  if (!start) return;
                  const heights = [...start];
                  const above = panelDef(listed[i - 1])!;
                  const [a, b] = dragPair(start[i - 1], start[i], delta, above.minHeight, def.minHeight);
                  heights[i - 1] = a;
                  heights[i] = b;
                  setStackRatios(side, ratiosFromHeights(listed, folded, ratios, heights));
                }}
                onEnd={() => {
                  dragStart.current = null;
                }}
                onReset={() => setStackRatios(side, Object.fromEntries(listed.map((id) => [id, 1])))}
              />
            ) : null}
            <PanelCard
              def={def}
              side={side}
              maximized={isMax}
              folded={entry.folded && !isMax}
              headOnly={headOnly}
              style={style}
              cardRef={(el) => {
                if (el) cards.current.set(def.id, el);
                else cards.current.delete(def.id);
              }}
              onNatural={reporterFor(def.id)}
              contentShown={contentShown}
            />
          </div>
        );
      })}
    </div>
  );
});
