// The homes panel: every kept home, oldest first; a click enters it.
import { useMemo, useState, type MouseEvent } from "react";
import { buildCommandMenu, runCommand, runCommandAsync } from "../commands";
import { translate } from "../i18n";
import { IconButton } from "../ground/controls/Button";
import { cx } from "../ground/controls/cx";
import { Icon } from "../ground/controls/Icon";
import { ContextMenu, type MenuItem } from "../ground/controls/Menu";
import { homeMenu } from "../commands/menus";
import AttentionDot from "../ground/AttentionDot";
import { PanelScroll } from "../parts/PanelParts";
import { homeList, homesByAdded, listHomeMemories } from "../workspace/homeMemory";
import { homeParentHint } from "../lib/paths";
import { useWorkspaceStore } from "../workspace/store";

export default function HomesPanel() {
  const root = useWorkspaceStore((s) => s.home.root);
  const version = useWorkspaceStore((s) => s.workspaceListVersion);
  const [menu, setMenu] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const rows = useMemo(() => homesByAdded(homeList(listHomeMemories(), root)), [root, version]);
  const openMenu = (e: MouseEvent, path: string) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, items: buildCommandMenu(homeMenu(path), { ctx: { path, isDir: true } }) });
  };
  return (
    <PanelScroll>
      <div data-ql-workspace-panel="" aria-label={translate("workspace.switch")} className="flex flex-col py-0.5">
        {rows.map((row) => (
          <div
            key={row.path}
            data-ql-home-row={row.path}
            aria-current={row.current ? "true" : undefined}
            className={cx("group relative flex items-center", row.current && "bg-[var(--state-selected,var(--state-hover))]")}
            onContextMenu={(e) => openMenu(e, row.path)}
          >
            <AttentionDot path={row.path} className="absolute left-0.5 z-10" />
            <button
              type="button"
              disabled={row.current}
              data-tip={row.name + "\n" + row.path}
              className="ql-state flex min-w-0 flex-1 flex-col items-start px-3 py-0.5 text-left disabled:cursor-default"
              onClick={() => void runCommandAsync("workspace.enter", { path: row.path })}
            >
              <span className="w-full truncate text-sm">{row.name}</span>
              <span data-ql-home-hint="" className="w-full truncate font-mono text-[11px] text-muted-foreground">
                {homeParentHint(row.path)}
              </span>
            </button>
            <IconButton
              icon="close"
              size="sm"
              title={translate("workspace.remove")}
              data-ql-home-remove=""
              className="absolute right-1 opacity-0 focus-visible:opacity-100 group-hover:opacity-100"
              onClick={() => runCommand("workspace.remove", { path: row.path })}
            />
          </div>
        ))}
        <button
          type="button"
          data-ql-home-open-other=""
          className="ql-state flex items-center gap-1.5 px-3 py-1 text-left text-sm text-muted-foreground"
          onClick={() => runCommand("workspace.openFolderPicker", {})}
        >
          <Icon name="add" tier="inline" />
          <span className="truncate">{translate("workspace.openOther")}</span>
        </button>
      </div>
      {menu ? <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} /> : null}
    </PanelScroll>
  );
}
