// A very long wrapped line is drawn only near the view, and a line below the cutting length is drawn whole.
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";

const views: EditorView[] = [];
afterEach(() => {
  while (views.length) views.pop()!.destroy();
  document.body.replaceChildren();
});

/** The drawn stretches of the document's one line, split where a gap stands in for the rest. */
function drawn(doc: string, at: number, wrapping = true): string[] {
  const state = EditorState.create({ doc, selection: { anchor: at }, extensions: wrapping ? EditorView.lineWrapping : [] });
  const view = new EditorView({ state, parent: document.body.appendChild(document.createElement("div")) });
  views.push(view);
  const parts = [""];
  for (const node of view.contentDOM.querySelector(".cm-line")!.childNodes) {
    const text = node.textContent ?? "";
    if (text) parts[parts.length - 1] += text;
    else parts.push("");
  }
  return parts.filter((p) => p);
}

describe("line gaps in wrapped lines", () => {
  // One word whose every stretch of 50 characters is found once in it.
  const word = (n: number) => Array.from({ length: Math.ceil(n / 6) }, (_, i) => String(i).padStart(6, "0")).join("").slice(0, n);

  it.each([
    ["one 100,000-character word, near its end", word(100_000), 99_000],
    ["one 100,000-character word, at its start", word(100_000), 0],
    ["one 200,000-character word, in its middle", word(200_000), 100_001],
  ])("%s: draws a part around the cursor, as the document has it", (_, doc, at) => {
    const parts = drawn(doc, at);
    const length = parts.reduce((n, p) => n + p.length, 0);
    expect(length).toBeLessThan(7000);
    expect(length).toBeGreaterThan(2000);
    for (const part of parts) expect(doc.slice(doc.indexOf(part.slice(0, 50))).startsWith(part)).toBe(true);
    expect(parts.some((p) => p.includes(doc.slice(Math.max(0, at - 5), at + 5)))).toBe(true);
  });

  it.each([
    ["a wrapped line just below the cutting length", word(19_999), true],
    ["an unwrapped line below the unwrapped cutting length", word(3_999), false],
  ])("draws %s whole", (_, doc, wrapping) => {
    expect(drawn(doc, doc.length, wrapping)).toEqual([doc]);
  });
});
