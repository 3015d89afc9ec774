// The keyboard-shortcut sheet: every binding, grouped, with a search that keeps the order.
import { Fragment, useMemo, useState } from "react";
import { translate } from "../../i18n";
import { DialogHeader, ModalFrame } from "../../ground/controls/Modal";
import { Icon } from "../../ground/controls/Icon";
import { allCommands } from "../framework";
import { KeyCombo } from "../KeyCombo";
import { useCheatSheetStore } from "../stores";
import { SHORTCUT_GROUPS, searchShortcuts, shortcutRows, type ShortcutRow } from "./shortcuts";

function Row({ row }: { row: ShortcutRow }) {
  return (
    <div data-ql-shortcut="" className="flex min-w-0 items-center justify-between gap-3 py-1">
      <span className="min-w-0 truncate text-sm">{row.label}</span>
      <span className="flex shrink-0 items-center gap-1 text-xs text-muted-foreground">
        {row.combos.map((c, i) => (
          <Fragment key={i}>
            {i > 0 ? <span>{row.separator === "range" ? "–" : "/"}</span> : null}
            <KeyCombo binding={c} />
          </Fragment>
        ))}
      </span>
    </div>
  );
}

export default function CheatSheet() {
  const rows = useMemo(() => shortcutRows(allCommands(), (k) => translate(k)), []);
  const [text, setText] = useState("");
  const shown = useMemo(() => searchShortcuts(rows, text), [rows, text]);
  const close = () => useCheatSheetStore.getState().closeCheatSheet();
  const title = translate("sc.title");
  return (
    <ModalFrame anchor="top" offset="10vh" width="min(640px, 92vw)" onScrimPress={close} className="max-h-[80vh]">
      <DialogHeader
        title={title}
        trailing={
          <>
            <input
              data-ql-shortcut-search=""
              autoFocus
              className="w-48 rounded border border-border bg-transparent px-2 py-1 text-sm outline-none placeholder:text-muted-foreground"
              placeholder={translate("sc.searchPlaceholder")}
              value={text}
              spellCheck={false}
              onChange={(e) => setText(e.target.value)}
            />
            <button
              type="button"
              data-tip={title}
              aria-label={title}
              className="rounded p-1 text-muted-foreground hover:bg-state-hover"
              onClick={close}
            >
              <Icon name="close" />
            </button>
          </>
        }
      />
      <div className="min-h-0 overflow-y-auto px-4 pb-4">
        {shown.length === 0 ? (
          <div className="py-6 text-center text-sm text-muted-foreground">{translate("palette.noResults")}</div>
        ) : (
          SHORTCUT_GROUPS.map((g) => {
            const list = shown.filter((r) => r.group === g.id);
            if (list.length === 0) return null;
            return (
              <section key={g.id} data-ql-shortcut-group={g.id} className="pt-3">
                <h3 className="pb-1 text-xs font-semibold text-muted-foreground">{translate(g.key)}</h3>
                <div className="grid grid-cols-2 gap-x-6">
                  {list.map((r, i) => (
                    <Row key={i} row={r} />
                  ))}
                </div>
              </section>
            );
          })
        )}
      </div>
    </ModalFrame>
  );
}
