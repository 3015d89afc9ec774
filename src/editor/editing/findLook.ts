// How the find panel looks, shared by the panel and the query field shown before its code has come.
import { EditorView } from "@codemirror/view";
import { CONTROL_SIZES, TEXT_STYLES } from "../../ground/controls/sizes";

// Joined by hand: the classes do not conflict, and the class merger's first call costs milliseconds.
export const FIELD_CLASS = `ql-find-input ql-field ${TEXT_STYLES[CONTROL_SIZES.md.text]}`;
export const PANEL_CLASS = `ql-find-panel ${TEXT_STYLES.label}`;

export const findTheme = EditorView.baseTheme({
  ".ql-find-panel": { display: "flex", flexDirection: "column", gap: "6px", padding: "8px 12px" },
  ".ql-find-row": { display: "flex", alignItems: "center", gap: "6px" },
  ".ql-find-row[hidden]": { display: "none" },
  ".ql-find-input": {
    flex: "1 1 0",
    minWidth: "0",
    height: `${CONTROL_SIZES.md.px}px`,
    padding: "0 8px",
    background: "var(--background)",
    color: "var(--foreground)",
    font: "inherit",
    outline: "none",
  },
  ".ql-find-input::placeholder": { color: "var(--muted-foreground)" },
  ".ql-find-input.ql-find-no-match": { borderColor: "var(--destructive)", color: "var(--destructive)" },
  ".ql-find-count": {
    color: "var(--muted-foreground)",
    fontVariantNumeric: "tabular-nums",
    whiteSpace: "nowrap",
    minWidth: "3em",
    textAlign: "center",
  },
});
