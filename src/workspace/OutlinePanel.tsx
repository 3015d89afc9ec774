// The outline panel: the headings of the open document; a click jumps to one.
import { runCommand } from "../commands";
import { useOutlineItems } from "../editor/outline";
import { translate } from "../i18n";
import { Icon } from "../shell/controls/Icon";
import { PanelScroll } from "../shell/PanelParts";

export default function OutlinePanel() {
  const items = useOutlineItems((s) => s.items);
  return (
    <PanelScroll>
      {items.length === 0 ? (
        <div data-ql-outline-empty="" className="ql-content-zoom px-3 py-1 text-xs text-muted-foreground">
          {translate("outline.empty")}
        </div>
      ) : (
        <div className="ql-content-zoom py-0.5">
          {items.map((item, i) => (
            <button
              key={`${item.from}:${i}`}
              type="button"
              data-ql-outline={item.from}
              className="ql-state flex w-full items-center gap-1 py-0.5 pr-2 text-left text-sm"
              style={{ paddingLeft: 12 + (item.level - 1) * 14 }}
              onClick={() => runCommand("outline.jump", { pos: item.from })}
            >
              <Icon name="heading" tier="inline" className="shrink-0 text-muted-foreground" />
              <span className="min-w-0 truncate">{item.text}</span>
            </button>
          ))}
        </div>
      )}
    </PanelScroll>
  );
}
