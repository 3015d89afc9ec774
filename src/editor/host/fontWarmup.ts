// The first text drawn in each kind of the editor's fonts (a weight, a slant, a size) has the web
// engine look the font up, name by name down the font list: 15 to 50 ms a kind on Linux, and a
// long document's first screen holds half a dozen kinds, all paid before its first frame. Laid
// out once in the window's editor, hidden and one kind per task after its own first frame, they
// are found at once when a document first shows them.
import type { EditorView } from "@codemirror/view";
import { afterNextPaint } from "../core/afterPaint";
import { MONO_FONT, TEXT_FONT } from "../core/theme";

/** The kinds live preview draws, as the theme and the highlight style set them: family, size, weight, slant. */
export const FONT_KINDS: readonly string[] = [
  `700 1em ${TEXT_FONT}`,
  `italic 400 1em ${TEXT_FONT}`,
  `italic 700 1em ${TEXT_FONT}`,
  // Table headers and callout titles.
  `600 1em ${TEXT_FONT}`,
  `700 1.5em ${TEXT_FONT}`,
  `700 1.8em ${TEXT_FONT}`,
  `700 1.25em ${TEXT_FONT}`,
  `700 0.9em ${TEXT_FONT}`,
  `700 0.85em ${TEXT_FONT}`,
  // Inline code and code blocks, their comments, link chips.
  `400 0.9em ${MONO_FONT}`,
  `italic 400 0.9em ${MONO_FONT}`,
  `400 0.85em ${MONO_FONT}`,
];

/** Lays out one line of each kind in `view`'s editor, one a task from its next frame on; the result stops it. */
export function warmEditorFonts(view: EditorView, kinds: readonly string[] = FONT_KINDS): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let next = 0;
  const step = () => {
    timer = null;
    if (!view.dom.isConnected || next >= kinds.length) return;
    const probe = document.createElement("div");
    probe.setAttribute("aria-hidden", "true");
    // Inside the editor, so it takes the editor's font size and zoom; out of sight and of the flow.
    probe.style.cssText = "position:absolute;left:-10000px;top:0;visibility:hidden;pointer-events:none;white-space:nowrap";
    probe.style.font = kinds[next++]!;
    probe.textContent = "Aa Zz 0123 ?!";
    view.dom.appendChild(probe);
    void probe.offsetWidth;
    probe.remove();
    timer = setTimeout(step, 0);
  };
  const cancelPaint = afterNextPaint(step);
  return () => {
    cancelPaint();
    if (timer !== null) clearTimeout(timer);
    timer = null;
    next = kinds.length;
  };
}
