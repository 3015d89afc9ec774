// The numbers of live mode's look: the text's size and line, the column, the headings, code and
// task boxes. The editor's theme draws with them, its estimate of lines not drawn yet counts with
// them, and the first frame draws with them before the editor loads: read from here by all three,
// so the note does not move when the editor takes over. Plain values only: the first frame's
// script inlines this file.

/** The property the content zoom is set in, a number (1 when unset). */
export const ZOOM_PROPERTY = "--ql-content-zoom";

/** A CSS length scaled by the content zoom. */
export function zoomed(length: string): string {
  return `calc(${length} * var(${ZOOM_PROPERTY}, 1))`;
}

/** The text's size at zoom 1, in pixels, and its line height. */
export const TEXT_SIZE = 16;
export const TEXT_LINE = 1.7;

/** The scroller's padding, the text column's widest (at zoom 1) and the column's padding. */
export const SCROLLER_PADDING = "0 2.5rem";
export const COLUMN_WIDTH = "41rem";
export const COLUMN_PADDING = "2rem 0 40vh";

export interface HeadingLook {
  /** In em of the text. */
  size: number;
  /** Where it draws at a line height of its own; else the text's. */
  lineHeight?: number;
  /** Drawn in the muted colour rather than the text's. */
  muted?: boolean;
}

/** Headings by level (1 first): every one bold. */
export const HEADINGS: readonly HeadingLook[] = [
  { size: 1.8, lineHeight: 1.3 },
  { size: 1.5, lineHeight: 1.3 },
  { size: 1.25 },
  { size: 1 },
  { size: 0.9 },
  { size: 0.85, muted: true },
];

export const MUTED_COLOUR = "var(--muted-foreground)";

/** A heading's style as CSS properties in camel case, as the editor's highlight style takes them. */
export function headingStyle(level: number): { fontSize?: string; fontWeight: string; lineHeight?: string; color?: string } {
  const h = HEADINGS[level - 1]!;
  return {
    ...(h.size !== 1 && { fontSize: `${h.size}em` }),
    fontWeight: "bold",
    ...(h.lineHeight !== undefined && { lineHeight: String(h.lineHeight) }),
    ...(h.muted && { color: MUTED_COLOUR }),
  };
}

/** Code, inline and in blocks: its size in em of the text. */
export const CODE_SIZE = 0.9;
/** A code block's padding above its first line and below its last, in em of the code. */
export const CODE_BLOCK_EDGE = 0.25;
/** Inline code's box. */
export const INLINE_CODE = { background: "var(--editor-code-bg)", radius: "4px", padding: "0.1em 0.3em" };

/** A task's box: its side in em. */
export const TASK_BOX = 0.8125;
