// The outline panel: the headings of the open document; a click jumps to one.
import { memo } from "react";
import { runCommand } from "../commands";
import { useOutlineItems } from "../editor/core/outline";
import { translate } from "../i18n";
import { Icon } from "../ground/controls/Icon";
import { PanelScroll } from "../parts/PanelParts";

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
            <OutlineRow key={i} index={i} text={item.text} level={item.level} />
          ))}
        </div>
      )}
    </PanelScroll>
  );
}

// A row is drawn again only when its heading's text or level changes: typing moves every heading
// below the cursor, and a long document has thousands. The place is looked up when clicked.
const OutlineRow = memo(function OutlineRow({ index, text, level }: { index: number; text: string; level: number }) {
  return (
    <button
      type="button"
      data-ql-outline=""
      className="ql-state flex w-full items-center gap-1 py-0.5 pr-2 text-left text-sm"
      style={{ paddingLeft: 12 + (level - 1) * 14 }}
      onClick={() => {
        const item = useOutlineItems.getState().items[index];
        if (item) runCommand("outline.jump", { pos: item.from });
      }}
    >
      <Icon name="heading" tier="inline" className="shrink-0 text-muted-foreground" />
      <span className="min-w-0 truncate">{text}</span>
    </button>
  );
});
