import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { runCommand, type CommandContext } from "../commands";
import { translate } from "../i18n";
import { IconButton } from "../ground/controls/Button";
import { cx } from "../ground/controls/cx";
import type { IconName } from "../ground/controls/Icon";
import { ContextMenu } from "../ground/controls/Menu";
import { tooltipProps } from "../ground/controls/tooltips";
import { fitPanelTabs } from "../ground/tabMath";

export interface PanelTabItem {
  key: string;
  label: string;
  title: string;
  select: { id: string; ctx?: CommandContext };
  close?: { id: string; ctx?: CommandContext; title: string };
  menuLabel?: string;
  menuIcon?: IconName;
  /** A drawn mark in place of the menu icon. */
  menuMark?: ReactNode;
  icon?: ReactNode;
  /** Drawn in place of the label, and measured as it. */
  content?: ReactNode;
}

/** The tab row of a right-side panel's head, fitted into whatever width it has. */
export function TabStrip({ items, selected }: { items: PanelTabItem[]; selected: string | null }) {
  const strip = useRef<HTMLDivElement>(null);
  const measure = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [labels, setLabels] = useState<number[]>([]);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const overflowRef = useRef<HTMLButtonElement>(null);

  const read = () => {
    const s = strip.current;
    const m = measure.current;
    if (!s || !m) return;
    setWidth((w) => (Math.abs(w - s.clientWidth) >= 0.5 ? s.clientWidth : w));
    const next = [...m.children].map((c) => c.getBoundingClientRect().width);
    setLabels((cur) => (cur.length === next.length && cur.every((v, i) => Math.abs(v - next[i]) < 0.5) ? cur : next));
  };
  useLayoutEffect(read);
  useLayoutEffect(() => {
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(read);
    if (strip.current) ro.observe(strip.current);
    if (measure.current) for (const c of measure.current.children) ro.observe(c);
    return () => ro.disconnect();
  }, [items.length]);

  const active = Math.max(0, items.findIndex((it) => it.key === selected));
  const fit = fitPanelTabs({ available: width, labels: items.map((_, i) => labels[i] ?? 0), active });
  return (
    <div ref={strip} data-ql-tabstrip="" role="tablist" className="relative flex min-w-0 flex-1 items-center gap-1 overflow-hidden">
      <div ref={measure} aria-hidden="true" className="pointer-events-none invisible absolute flex whitespace-nowrap text-xs font-medium">
        {items.map((it) => (
          <span key={it.key} data-ql-tab-measure="">
            {it.content ?? it.label}
          </span>
        ))}
      </div>
      {fit.tabs.map((t) => {
        const it = items[t.index];
        const isSel = it.key === selected;
        const showClose = !!it.close && t.close;
        return (
          <div
            key={it.key}
            role="tab"
            aria-selected={isSel}
            aria-label={it.title}
            tabIndex={isSel ? 0 : -1}
            data-ql-tab={it.key}
            data-ql-tab-faded={t.faded ? "" : undefined}
            className="ql-state flex h-6 shrink-0 items-center gap-1 px-1.5 text-xs text-muted-foreground"
            style={{ width: t.width }}
            {...tooltipProps(it.title)}
            onClick={() => runCommand(it.select.id, it.select.ctx ?? {}, { source: "ui" })}
            onKeyDown={(e) => {
              if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
                e.preventDefault();
                runCommand(it.select.id, it.select.ctx ?? {}, { source: "ui" });
              }
            }}
          >
            {it.icon}
            <span
              data-ql-tab-label=""
              className={cx("min-w-0 flex-1 overflow-hidden whitespace-nowrap")}
              style={t.faded ? { maskImage: "linear-gradient(to right, #000 calc(100% - 12px), transparent)" } : undefined}
            >
              {it.content ?? it.label}
            </span>
            {showClose ? (
              <IconButton
                icon="close"
                size="sm"
                title={it.close!.title}
                data-ql-tab-close={it.key}
                onClick={(e) => {
                  e.stopPropagation();
                  runCommand(it.close!.id, it.close!.ctx ?? {}, { source: "ui" });
                }}
              />
            ) : null}
          </div>
        );
      })}
      {fit.overflow ? (
        <IconButton
          ref={overflowRef}
          icon="chevronDown"
          title={translate("tab.overflowMenu")}
          aria-haspopup="menu"
          aria-expanded={menu !== null}
          data-ql-tab-overflow=""
          onClick={(e) => {
            if (menu) return setMenu(null);
            const r = e.currentTarget.getBoundingClientRect();
            setMenu({ x: r.left, y: r.bottom + 4 });
          }}
        />
      ) : null}
      {menu ? (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          trigger={overflowRef.current}
          className="ql-tab-overflow-menu"
          onClose={() => setMenu(null)}
          items={items.map((it) => ({
            label: it.menuLabel ?? it.label,
            icon: it.menuIcon,
            mark: it.menuMark,
            active: it.key === selected,
            onSelect: () => runCommand(it.select.id, it.select.ctx ?? {}, { source: "ui" }),
          }))}
        />
      ) : null}
    </div>
  );
}
