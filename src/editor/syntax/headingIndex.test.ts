// The heading index of an editor document, followed from version to version,
// must equal a fresh build of the document's text after every edit.
import { EditorState, Text } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import type { HeadingEntry } from "./headingEntry";
import { headingIndexOf } from "./headingIndex";
import { resolveHeading } from "./headingResolve";
import { buildHeadingIndex } from "./headings";
import { seededRandom as random } from "../../lib/seededRandom";


function body(sections: number): string {
  const out: string[] = [];
  for (let i = 0; i < sections; i++) {
    out.push(
      `# Part ${i % 7}`,
      "Some text: with a colon and a \\ backslash.",
      "",
      `## Setup`,
      "- item",
      "  # not in a list",
      i % 3 === 0 ? "```js" : "~~~~",
      "# hidden in a fence",
      i % 3 === 0 ? "```" : "~~~~~",
      "",
      `### C#${i % 4}`,
      "text",
      "    # code, not a heading",
      "",
    );
  }
  return out.join("\n");
}

const fixtures: [string, string][] = [
  ["plain", body(24)],
  ["front matter", "---\ntitle: x\ntags: [a]\n---\n" + body(24)],
  ["front matter never closed", "---\ntitle: x\n" + body(24)],
  ["a leading rule", "---\n\n" + body(24) + "\n"],
  ["a fence never closed", body(20) + "\n```\n# hidden\n" + body(4)],
];

// Typed text, mostly plain, now and then something that makes or breaks a
// heading, a fence or front matter.
const pieces = ["x", "x", "x", "word ", " ", "\n", "\n\n", "# ", "#", "## ", "```", "~~~", "---", ":", "\\", "`", "   "];

function edit(doc: Text, next: () => number) {
  const from = Math.floor(next() * (doc.length + 1));
  const r = next();
  const del = r < 0.6 ? 0 : r < 0.9 ? Math.floor(next() * 4) : Math.floor(next() * 80);
  const to = Math.min(doc.length, from + del);
  const insert = next() < 0.15 ? "" : pieces[Math.floor(next() * pieces.length)];
  return { from, to, insert };
}

function expectSameAsBuild(index: HeadingEntry[], doc: Text, label: string) {
  const fresh = buildHeadingIndex(doc.toString());
  expect(index, label).toEqual(fresh);
}

describe("headingIndexOf over many edits", () => {
  it.each(fixtures)("of a document with %s equals a fresh build after every edit", (_name, text) => {
    const next = random(text.length);
    let state = EditorState.create({ doc: text });
    let prev = headingIndexOf(state);
    expectSameAsBuild(prev, state.doc, "start");
    let followed = 0;
    for (let step = 0; step < 1500; step++) {
      state = state.update({ changes: edit(state.doc, next) }).state;
      const index = headingIndexOf(state);
      expectSameAsBuild(index, state.doc, `step ${step}: ${JSON.stringify(state.doc.toString().slice(0, 80))}`);
      // Entries kept by identity: the edit was followed, not rescanned.
      if (index.length && index.some((e, i) => e === prev[i])) followed++;
      if (step % 100 === 0) {
        for (const e of index) {
          if (e.anchor === null) continue;
          const r = resolveHeading(index, e.anchor);
          expect(r.kind === "hit" && r.heading, `anchor ${e.anchor}`).toBe(e);
        }
      }
      prev = index;
    }
    expect(followed).toBeGreaterThan(300);
  });

  it("follows two documents edited in turn", () => {
    const next = random(7);
    const states = [EditorState.create({ doc: body(30) }), EditorState.create({ doc: "---\na: 1\n---\n" + body(30) })];
    for (let step = 0; step < 400; step++) {
      const k = step % 2;
      states[k] = states[k].update({ changes: edit(states[k].doc, next) }).state;
      expectSameAsBuild(headingIndexOf(states[k]), states[k].doc, `step ${step}`);
    }
  });

  it("rescans a document that replaces another whole", () => {
    let state = EditorState.create({ doc: body(30) });
    headingIndexOf(state);
    state = state.update({ changes: { from: 0, to: state.doc.length, insert: "# Only\n" + body(2) } }).state;
    expectSameAsBuild(headingIndexOf(state), state.doc, "replaced");
  });

  // Edits of lines that are plain text themselves but decide front matter,
  // and edits whose inserted text repeats its neighbours.
  it.each([
    ["a second line that stops opening front matter", "---\na: 1\n# c\n---\n# A", { from: 6, to: 7 }],
    ["a closing line broken", "---\na: 1\n# c\n---\n# A", { from: 15, to: 16 }],
    ["a closing line for front matter left open", "---\na: 1\n# c\n\n# A", { from: 13, insert: "---" }],
    ["a second line that lets a rule open front matter", "---\n\n# c\n---\n# A", { from: 4, insert: "a: 1" }],
    ["a heading line repeating the one before", "x\n# A\n", { from: 6, insert: "# A\n" }],
    ["a letter repeating its neighbours", "# A\nxxxx\n# B", { from: 6, insert: "x" }],
    ["a line break doubled before a heading", "# A\n\n# B\n", { from: 4, insert: "\n" }],
    ["the final line break moved into the last line", "# H\nab\n", { from: 5, to: 7, insert: "\nb" }],
    ["a letter typed in a heading", "# A\n## B\ntext\n# C", { from: 8, insert: "x" }],
    ["a heading made deeper", "# A\n## B\ntext\n# C", { from: 4, insert: "#" }],
    ["a heading made body text", "# A\n## B\ntext\n# C", { from: 14, to: 16 }],
    ["a heading line split in two", "# A\n## B c\n# C", { from: 8, insert: "\n# " }],
    ["a heading-like line in a fence", "```\n# a\n```\n# B", { from: 6, insert: "x" }],
  ])("rescans or follows %s like a fresh build", (_name, text, change) => {
    let state = EditorState.create({ doc: text });
    headingIndexOf(state);
    state = state.update({ changes: change }).state;
    expect(headingIndexOf(state)).toEqual(buildHeadingIndex(state.doc.toString()));
  });

  it("keeps the same list for an edit that keeps every length", () => {
    let state = EditorState.create({ doc: "# A\n- [ ] task\n# B\n" });
    const before = headingIndexOf(state);
    state = state.update({ changes: { from: 7, to: 8, insert: "x" } }).state;
    expect(headingIndexOf(state)).toBe(before);
  });

  it("moves the headings after a quiet edit and keeps those before", () => {
    let state = EditorState.create({ doc: "# A\ntext\n# B\nmore\n## C\n" });
    const before = headingIndexOf(state);
    state = state.update({ changes: { from: 5, insert: "longer\n\n" } }).state;
    const after = headingIndexOf(state);
    expect(after.map((e) => [e.text, e.from, e.fromLine, e.to, e.toLine])).toEqual([
      ["A", 0, 1, 17, 4],
      ["B", 17, 5, 31, 7],
      ["C", 26, 7, 31, 7],
    ]);
    expect(after).toEqual(buildHeadingIndex(state.doc.toString()));
    expect(before[0]).not.toBe(after[0]);
    const hit = resolveHeading(after, "B::C");
    expect(hit.kind === "hit" && hit.heading).toBe(after[2]);
  });
});

describe("headingIndexOf while typing in heading lines", () => {
  // Duplicate texts at several depths (anchors with suffixes and selectors),
  // texts that differ only in case, setext underlines, fences and front matter.
  const text = [
    "---",
    "title: t",
    "---",
    "# Guide",
    "## Setup",
    "text",
    "### Notes",
    "## setup",
    "Setext title",
    "===",
    "### Notes",
    "```",
    "# fenced",
    "```",
    "# Guide",
    "## Setup",
    "### Notes",
    "Under",
    "---",
    "## C#2",
    "## C",
    "## C",
    "#### a::b",
    "# Ref \\ x",
    "## Notes",
    "tail",
  ].join("\n");
  const typed = ["x", "s", "S", "#", "# ", " ", "2", ":", "::", "\\", "\n", "```", "===", "---", "Notes", "Setup", "C", ""];

  it.each([1, 2, 3, 4, 5, 6])("equals a fresh build after every edit in and around a heading line (run %i)", (seed) => {
    const next = random(seed * 7919);
    let state = EditorState.create({ doc: text });
    headingIndexOf(state);
    for (let step = 0; step < 600; step++) {
      const doc = state.doc;
      const headings = headingIndexOf(state);
      // Mostly inside a heading line, now and then on the line before or after it.
      let from: number;
      if (headings.length && next() < 0.85) {
        const h = headings[Math.floor(next() * headings.length)];
        const line = doc.lineAt(h.from);
        const around = next();
        const target = around < 0.1 && line.number > 1 ? doc.line(line.number - 1) : around < 0.2 && line.number < doc.lines ? doc.line(line.number + 1) : line;
        from = target.from + Math.floor(next() * (target.length + 1));
      } else {
        from = Math.floor(next() * (doc.length + 1));
      }
      const r = next();
      const to = Math.min(doc.line(doc.lineAt(from).number).to, from + (r < 0.6 ? 0 : Math.floor(next() * 4)));
      const insert = typed[Math.floor(next() * typed.length)];
      state = state.update({ changes: { from, to, insert } }).state;
      // Now and then several keys between two reads, as the outline reads after a pause.
      if (next() < 0.3) continue;
      const index = headingIndexOf(state);
      expect(index, `step ${step}: ${JSON.stringify(state.doc.toString())}`).toEqual(buildHeadingIndex(state.doc.toString()));
      for (const e of index) {
        if (e.anchor === null) continue;
        const hit = resolveHeading(index, e.anchor);
        expect(hit.kind === "hit" && hit.heading, `anchor ${e.anchor}`).toBe(e);
      }
    }
  });

  it("keeps the entries a retyped heading leaves as they were and renames those below it", () => {
    const doc = "# A\n## B\ntext\n## C\n# D\n## B\n";
    let state = EditorState.create({ doc });
    const before = headingIndexOf(state);
    // One character typed over another: nothing moves.
    state = state.update({ changes: { from: 2, to: 3, insert: "Z" } }).state;
    const after = headingIndexOf(state);
    expect(after).toEqual(buildHeadingIndex(state.doc.toString()));
    expect(after.map((e) => e.path)).toEqual(["Z", "Z::B", "Z::C", "D", "D::B"]);
    expect(after.map((e) => e.anchor)).toEqual(["Z", "Z::B", "Z::C", "D", "D::B"]);
    expect(after.slice(3)).toEqual(before.slice(3));
    expect(after[3]).toBe(before[3]);
    expect(after[4]).toBe(before[4]);
    // A letter added in D's line moves nothing before it; D's child is renamed with it.
    const prev = after;
    state = state.update({ changes: { from: 22, insert: "x" } }).state;
    const last = headingIndexOf(state);
    expect(last).toEqual(buildHeadingIndex(state.doc.toString()));
    expect(last.slice(0, 3).every((e, i) => e === prev[i])).toBe(true);
    expect(last[4].path).toBe("Dx::B");
  });

  it.each([
    // Retyping makes two texts equal or tells them apart: the anchors of both change.
    ["a duplicate made", "# A\n## x\n# B\n## y\n", { from: 16, to: 17, insert: "x" }, ["A", "A::x", "B", "B::x"]],
    ["a duplicate undone", "# A\n## x\n## x\n", { from: 12, to: 13, insert: "y" }, ["A", "A::x", "A::y"]],
    ["a nested duplicate made", "# A\n## x\n## y\n", { from: 12, to: 13, insert: "x" }, ["A", "A::x#1", "A::x#2"]],
    ["equal texts numbered", "# x\n# y\n# x\n", { from: 6, to: 7, insert: "x" }, ["x#1", "x#2", "x#3"]],
    ["a case twin", "# A\n# b\n", { from: 6, to: 7, insert: "a" }, ["A", "a"]],
  ])("gives the anchors of a fresh build when %s", (_name, doc, change, anchors) => {
    let state = EditorState.create({ doc });
    headingIndexOf(state);
    state = state.update({ changes: change }).state;
    const index = headingIndexOf(state);
    expect(index).toEqual(buildHeadingIndex(state.doc.toString()));
    expect(index.map((e) => e.anchor)).toEqual(anchors);
  });
});

describe("headingIndexOf reads the document's tree", () => {
  // Long enough for many leaves; lines of every kind fall on leaf edges.
  const long = Array.from({ length: 400 }, (_, i) =>
    ["# H" + i, "", "```", "# in fence", "```", "---", "text"][i % 7],
  ).join("\n");

  it.each([
    ["", ""],
    ["one heading", "# H"],
    ["a final line break", "# H\n"],
    ["empty lines", "\n\n# H\n\n"],
    ["front matter", "---\na: 1\n---\n# Body"],
    ["front matter to the end", "---\na: 1\n---"],
    ["empty front matter", "---\n---\n# x"],
    ["a fence line only", "---\n"],
    ["a long document", long],
    ["a long front matter", "---\na: 1\n" + long.replace(/---/g, "--") + "\n---\n# After"],
  ])("like the text for %s", (_name, text) => {
    const doc = Text.of(text.split("\n"));
    expect(headingIndexOf(EditorState.create({ doc }))).toEqual(buildHeadingIndex(text));
  });
});
