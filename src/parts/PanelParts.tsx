// What panel contents build on: the card's context, the heads, the scroll body and the empty state.
import { createContext, useContext, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { runCommand, type CommandContext } from "../commands";
import { useWorkspaceStore } from "../workspace/store";
import { translate } from "../i18n";
import { Button, IconButton } from "../ground/controls/Button";
import { CommandLink } from "../ground/controls/CommandLink";
import { cx } from "../ground/controls/cx";
import { Icon, type IconName } from "../ground/controls/Icon";
import { ContextMenu } from "../ground/controls/Menu";
import { tooltipProps } from "../ground/controls/tooltips";
import { emptyShows, emptyTier } from "../ground/layoutMath";
import { headKind, panelActions, type PanelMeta, type Side } from "../ground/panelModel";

export interface PanelContextValue {
  def: PanelMeta;
  side: Side;
  maximized: boolean;
  folded: boolean;
  reportNatural: (height: number | undefined) => void;
}

export const PanelContext = createContext<PanelContextValue | null>(null);

export function usePanelContext(): PanelContextValue | null {
  return useContext(PanelContext);
}

export function SectionHead({
  title,
  trailing,
  hairline,
  gutter = 6,
  className,
  ...rest
}: {
  title: ReactNode;
  trailing?: ReactNode;
  hairline?: boolean;
  gutter?: number;
  className?: string;
  [attr: `data-${string}`]: string | undefined;
}) {
  return (
    <div
      className={cx("relative flex h-7 shrink-0 items-center gap-1", hairline && "border-b border-border", className)}
      style={{ paddingLeft: gutter, paddingRight: gutter }}
      {...rest}
    >
      <div className="flex min-w-0 flex-1 items-center gap-1">{title}</div>
      {trailing ? <div className="relative z-10 flex shrink-0 items-center gap-0.5">{trailing}</div> : null}
    </div>
  );
}

export function PanelHeadActions({ def, add }: { def: PanelMeta; add?: { id: string; ctx?: CommandContext; title: string } }) {
  const ctx = usePanelContext();
  const maximized = ctx?.maximized ?? false;
  return (
    <>
      {panelActions(def, { add: !!add }).map((a) =>
        a === "add" ? (
          <IconButton key={a} icon="add" size="sm" title={add!.title} data-ql-panel-action="add" onClick={() => runCommand(add!.id, add!.ctx ?? {})} />
        ) : a === "maximize" ? (
          <IconButton
            key={a}
            icon={maximized ? "panelRestore" : "panelMaximize"}
            size="sm"
            active={maximized}
            title={translate(maximized ? "panel.restore" : "panel.maximize")}
            data-ql-panel-action="maximize"
            onClick={() => runCommand("panel.toggleMaximize", { panel: def.id })}
          />
        ) : (
          <IconButton key={a} icon="close" size="sm" title={translate("panel.close")} data-ql-panel-action="close" onClick={() => runCommand("panel.close", { panel: def.id })} />
        ),
      )}
    </>
  );
}

export interface PanelHeadProps {
  title?: string;
  hint?: string;
  actions?: ReactNode;
  onContextMenu?: (e: MouseEvent) => void;
  subject?: ReactNode;
  tabs?: ReactNode;
  add?: { id: string; ctx?: CommandContext; title: string };
  /** The card's panel when drawn outside a card's context. */
  def?: PanelMeta;
}

/** The head of a panel: a titled fold head on the left side, a tabs head with actions on the right. */
export function PanelHead({ title, hint, actions, onContextMenu, subject, tabs, add, def: given }: PanelHeadProps) {
  const ctx = usePanelContext();
  const def = given ?? ctx?.def;
  if (!def) return null;
  if (headKind(def) === "tabs") {
    return (
      <SectionHead
        data-ql-panel-head="tabs"
        hairline
        title={subject ?? tabs ?? <span className="truncate text-xs text-muted-foreground">{title ?? def.title()}</span>}
        trailing={
          <>
            {actions}
            <PanelHeadActions def={def} add={add} />
          </>
        }
      />
    );
  }
  const folded = ctx?.folded ?? false;
  const label = (hint ? hint + " — " : "") + translate(folded ? "panel.unfold" : "panel.fold");
  return <TitledHead def={def} folded={folded} label={label} title={title} actions={actions} onContextMenu={onContextMenu} />;
}

function TitledHead({
  def,
  folded,
  label,
  title,
  actions,
  onContextMenu,
}: {
  def: PanelMeta;
  folded: boolean;
  label: string;
  title?: string;
  actions?: ReactNode;
  onContextMenu?: (e: MouseEvent) => void;
}) {
  const root = useWorkspaceStore((s) => s.home.root);
  const summary = folded && def.summary ? def.summary({ homeRoot: root }) : "";
  return (
    <div
      data-ql-panel-head="titled"
      className="relative flex h-7 shrink-0 items-center gap-1 px-1.5"
      onContextMenu={folded ? undefined : onContextMenu}
    >
      <button
        type="button"
        aria-expanded={!folded}
        data-ql-panel-action="fold"
        className="peer absolute inset-0 cursor-default bg-transparent"
        {...tooltipProps(label, { name: true })}
        onClick={() => runCommand("panel.toggleFold", { panel: def.id })}
      />
      <div
        data-ql-section-patch=""
        className="ql-state pointer-events-none flex h-6 min-w-0 flex-1 items-center gap-1 px-2 text-xs text-muted-foreground peer-hover:bg-[var(--state-hover)] peer-hover:text-foreground"
      >
        <span data-ql-panel-label="" className="truncate">
          {title ?? def.title()}
        </span>
        <Icon name={folded ? "chevronRight" : "chevronDown"} tier="inline" className="shrink-0" />
        {summary ? (
          <span data-ql-panel-summary="" className="min-w-0 truncate">
            {summary}
          </span>
        ) : null}
      </div>
      {!folded && actions ? <div className="relative z-10 flex shrink-0 items-center gap-0.5">{actions}</div> : null}
    </div>
  );
}

/** The scroll body of a panel; reports the card height at which nothing would scroll. */
export function PanelScroll({ children, className }: { children?: ReactNode; className?: string }) {
  const ctx = usePanelContext();
  const outer = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const report = ctx?.reportNatural;
  const measure = () => {
    const o = outer.current;
    const i = inner.current;
    const card = o?.closest("[data-ql-panel]");
    if (!report || !o || !i || !card) return;
    report(card.getBoundingClientRect().height - o.clientHeight + i.getBoundingClientRect().height);
  };
  const measureRef = useRef(measure);
  measureRef.current = measure;
  const observed = typeof ResizeObserver !== "undefined";
  // Without an observer, after every render; the stack ignores reports within half a pixel, so
  // this settles. With one, only when the body or its box changes size: measuring in a layout
  // effect forced a layout of the whole window in each render of a long tree.
  useLayoutEffect(() => {
    if (!observed) measure();
  });
  useLayoutEffect(() => {
    if (!report) return;
    measureRef.current();
    // The stack takes the new height before this frame is painted, not one frame later.
    const ro = observed ? new ResizeObserver(() => flushSync(() => measureRef.current())) : null;
    if (inner.current) ro?.observe(inner.current);
    if (outer.current) ro?.observe(outer.current);
    return () => {
      ro?.disconnect();
      report(undefined);
    };
  }, [report]);
  return (
    <div ref={outer} data-ql-panel-scroll="" className={cx("min-h-0 flex-1 overflow-y-auto", className)}>
      <div ref={inner}>{children}</div>
    </div>
  );
}

export interface EmptyChoice {
  key: string;
  label: string;
  icon?: IconName;
  /** A drawn mark in place of the icon, such as an agent's. */
  mark?: ReactNode;
  tag?: string;
  note?: string;
  shortNote?: string;
  startLabel?: string;
  disabled?: boolean;
  onChoose: () => void;
}

export interface PanelEmptyProps {
  title?: string;
  /** `compactText`, when given, stands for the hint outside the full tier, kept at its start. */
  hint?: { text: string; compactText?: string; command?: string; ctx?: CommandContext; keepEnd?: boolean };
  action?: { label: string; onClick: () => void };
  choices?: EmptyChoice[];
  choicesLabel?: string;
  /** A function gets whether the layout is the full one. */
  secondary?: ReactNode | ((full: boolean) => ReactNode);
}

function scrollingAncestor(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const oy = getComputedStyle(p).overflowY;
    if (oy === "auto" || oy === "scroll") return p;
  }
  return el;
}

/** The empty state of a panel, fitted in tiers to the height of its scrolling box. */
export function PanelEmpty({ title, hint, action, choices = [], choicesLabel, secondary }: PanelEmptyProps) {
  const ctx = usePanelContext();
  const ref = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(Infinity);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const box = scrollingAncestor(el);
    const measure = () => setHeight(box.clientHeight || Infinity);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(box);
    return () => ro.disconnect();
  }, []);
  const c = choices.length;
  const tier = emptyTier(height, c);
  const full = tier === "full";
  const secondaryEl = typeof secondary === "function" ? secondary(full) : secondary;
  const shows = emptyShows(height, c, tier, !!secondaryEl);
  const hintText = hint && !full && hint.compactText !== undefined ? hint.compactText : hint?.text;
  const keepEnd = hint?.keepEnd && hintText === hint.text;
  const hintEl = hint ? (
    hint.command ? (
      <CommandLink command={hint.command} ctx={hint.ctx} title={hint.text} data-ql-empty-hint="" className={cx("max-w-full truncate text-xs text-muted-foreground", keepEnd && "[direction:rtl]")}>
        {hintText}
      </CommandLink>
    ) : (
      <p data-ql-empty-hint="" className={cx("max-w-full truncate text-xs text-muted-foreground", keepEnd && "[direction:rtl]")} {...tooltipProps(hint.text)}>
        {hintText}
      </p>
    )
  ) : null;
  const first = choices.find((ch) => !ch.disabled) ?? choices[0];
  return (
    <div
      ref={ref}
      data-ql-empty={ctx?.def.id ?? ""}
      data-ql-empty-tier={tier}
      className={cx("flex flex-col items-center gap-2 text-center", full ? "px-4 py-6" : "px-3 py-2")}
    >
      {shows.icon && ctx ? <Icon name={ctx.def.icon} tier="empty" className="text-muted-foreground" /> : null}
      {title && shows.title ? (
        <div data-ql-empty-title="" className="text-sm">
          {title}
        </div>
      ) : null}
      {shows.hint ? hintEl : null}
      {action ? (
        <Button weight="outline" size="sm" data-ql-empty-action="" onClick={action.onClick}>
          {action.label}
        </Button>
      ) : null}
      {full && choicesLabel && c > 0 ? (
        <div data-ql-empty-choices-label="" className="text-xs text-muted-foreground">
          {choicesLabel}
        </div>
      ) : null}
      {c > 0 && tier !== "minimal" ? (
        <div data-ql-empty-choices="" className="ql-joined-y flex w-full flex-col overflow-hidden rounded-md border border-border">
          {choices.map((ch) => (
            <button
              key={ch.key}
              type="button"
              data-ql-empty-choice={ch.key}
              disabled={ch.disabled}
              className="ql-state flex w-full items-center gap-2 px-2 py-1 text-left text-sm disabled:pointer-events-none disabled:opacity-40"
              onClick={ch.onChoose}
            >
              {ch.mark ?? (ch.icon ? <Icon name={ch.icon} /> : null)}
              <span className="min-w-0 flex-1">
                <span className="block truncate">{ch.label}</span>
                {full && ch.note ? (
                  <span data-ql-empty-choice-note="" className="block text-[11px] text-muted-foreground">
                    {ch.note}
                  </span>
                ) : null}
              </span>
              {ch.tag ? (
                <span data-ql-empty-choice-tag="" className="rounded bg-muted px-1 text-[11px] text-muted-foreground">
                  {ch.tag}
                </span>
              ) : null}
              {!full && ch.shortNote ? <span className="text-[11px] text-muted-foreground">{ch.shortNote}</span> : null}
            </button>
          ))}
        </div>
      ) : null}
      {c > 0 && tier === "minimal" && first ? (
        <div data-ql-empty-split="" className="ql-joined-x flex">
          <Button weight="outline" size="sm" disabled={first.disabled} onClick={first.onChoose}>
            {first.startLabel ?? first.label}
            {first.shortNote ? <span className="text-muted-foreground">{first.shortNote}</span> : null}
          </Button>
          <IconButton
            icon="chevronDown"
            size="sm"
            weight="outline"
            title={choicesLabel ?? first.label}
            aria-haspopup="menu"
            aria-expanded={menu !== null}
            data-ql-empty-split-menu=""
            onClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              setMenu(menu ? null : { x: r.left, y: r.bottom + 4 });
            }}
          />
          {menu ? (
            <ContextMenu
              x={menu.x}
              y={menu.y}
              onClose={() => setMenu(null)}
              items={choices.map((ch) => ({ label: ch.label, icon: ch.icon, mark: ch.mark, trailing: ch.shortNote ?? ch.tag, disabled: ch.disabled ? ch.label : undefined, onSelect: ch.onChoose }))}
            />
          ) : null}
        </div>
      ) : null}
      {secondaryEl && (full || shows.secondary) ? <div data-ql-empty-secondary="">{secondaryEl}</div> : null}
    </div>
  );
}

