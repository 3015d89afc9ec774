// The agent-bridge timings, shared by the Node run (run.mjs) and the run in WebKit's own engine
// (webkit.mjs): one agent write on a 1 MB document with 2,000 headings, beside the heading
// index alone, which every write builds twice (before and after).
import { planSectionWrite, readSection, sectionHash } from "../../src/agents/sections";
import { buildHeadingIndex } from "../../src/editor/syntax/headings";
import { timer } from "../editor-models/headingRows";

/** About 1 MB in 2,000 sections of two levels, each with prose, a list and a fence. */
export function bridgeDocument(): string {
  const parts: string[] = ["---", "title: bench", "---", ""];
  for (let i = 0; i < 1000; i++) {
    parts.push(`# Chapter ${i}`, "", "Prose ".repeat(48).trim(), "");
    parts.push(`## Section ${i}.1`, "", "- one", "- two", "", "```", "# not a heading", "```", "");
    parts.push(("Line of body text with some words in it. ".repeat(4) + "\n").repeat(4));
  }
  return parts.join("\n");
}

export function bridgeRows(log: (line: string) => void): void {
  const time = timer(log);
  const doc = bridgeDocument();
  const headings = buildHeadingIndex(doc).length;
  log(`document: ${(doc.length / 1024).toFixed(0)} KiB, ${doc.split("\n").length} lines, ${headings} headings`);
  // Two texts, so each index is built afresh rather than taken from the last one kept.
  const other = doc + " ";
  let flip = false;
  time("buildHeadingIndex (1 MB)", 20, () => {
    flip = !flip;
    buildHeadingIndex(flip ? doc : other);
  });
  time("sectionHash (1 MB)", 20, () => sectionHash(doc));
  const mid = "Chapter 500::Section 500.1";
  const hash = (readSection(doc, mid) as { ok: true; data: { baseHash: string } }).data.baseHash;
  time("planSectionWrite append, middle heading", 20, () => {
    const r = planSectionWrite(doc, { heading: mid, operation: "append", content: "New" });
    if (!r.ok) throw new Error("refused");
  });
  // As after the user typed: the text's index is not the one kept, so it is built again.
  time("planSectionWrite append, text changed since", 20, () => {
    flip = !flip;
    const r = planSectionWrite(flip ? doc : other, { heading: mid, operation: "append", content: "New" });
    if (!r.ok) throw new Error("refused");
  });
  time("planSectionWrite replace with baseHash", 20, () => {
    const r = planSectionWrite(doc, { heading: mid, operation: "replace", content: "New", baseHash: hash });
    if (!r.ok) throw new Error("refused");
  });
  time("planSectionWrite append, whole document", 20, () => {
    const r = planSectionWrite(doc, { operation: "append", content: "New" });
    if (!r.ok) throw new Error("refused");
  });
  time("readSection, middle heading", 20, () => {
    flip = !flip;
    readSection(flip ? doc : other, mid);
  });
}
