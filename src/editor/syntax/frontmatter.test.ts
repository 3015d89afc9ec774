import { EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import {
  beginPropertyEdit,
  documentProperties,
  frontmatterRange,
  parseProperties,
  propertiesApplicable,
  propertyEditChange,
  quotePropertyValue,
  type PropertyEditTarget,
} from "./frontmatter";

const state = (doc: string) => EditorState.create({ doc });

describe("frontmatterRange", () => {
  it.each([
    ["---\n", null],
    ["---", null],
    ["---\n---", { from: 0, to: 7, bodyFrom: 7, closeLine: 2 }],
    ["---\n---\nbody", { from: 0, to: 7, bodyFrom: 8, closeLine: 2 }],
    ["---\ntitle: A\n---\n", { from: 0, to: 16, bodyFrom: 17, closeLine: 3 }],
    ["--- \t\n# note\n---  ", { from: 0, to: 18, bodyFrom: 18, closeLine: 3 }],
    ["---\n- a\n---", null],
    ["---\n: a\n---", null],
    ["---\na:b\n---", null],
    ["---\na:b c: d\n---", null],
    ["----\na: b\n----", null],
    ["---\na: b\nno closing", null],
    ["---\n  key: v\n---", { from: 0, to: 16, bodyFrom: 16, closeLine: 3 }],
  ])("%j", (text, range) => {
    expect(frontmatterRange(text)).toEqual(range);
  });
});

describe("parseProperties", () => {
  it("reads keys, plain and quoted values with their ranges", () => {
    const text = '---\ntitle: Hello  # note\nurl: a.html#frag\nq: "say \\"hi\\""  # c\ns: \'it\'\'s\'\nempty:\ntags: [a, b]\n---\n';
    const p = parseProperties(text)!;
    expect(p.props.map((x) => [x.key, x.value, x.quote, x.editable])).toEqual([
      ["title", "Hello", null, true],
      ["url", "a.html#frag", null, true],
      ["q", 'say \\"hi\\"', '"', true],
      ["s", "it''s", "'", true],
      ["empty", "", null, true],
      ["tags", "[a, b]", null, true],
    ]);
    for (const x of p.props) {
      expect(text.slice(x.keyFrom, x.keyTo)).toBe(x.key);
      expect(text.slice(x.valueFrom, x.valueTo)).toBe(x.value);
    }
    const empty = p.props[4];
    expect(empty.valueFrom).toBe(text.indexOf("empty:") + 6);
    expect(p.closeFrom).toBe(text.lastIndexOf("---"));
    expect(p.to).toBe(text.length - 1);
  });

  it("marks block scalars, anchors and continued values not editable", () => {
    const text = "---\nlist:\n  - a\n  - b\n\n# c\nbody: |\n  text\nref: *x\nmap: {a: 1}\n---";
    const p = parseProperties(text)!;
    expect(p.props.map((x) => [x.key, x.editable])).toEqual([
      ["list", false],
      ["body", false],
      ["ref", false],
      ["map", false],
    ]);
    expect(text.slice(p.props[0].linesFrom, p.props[0].linesTo)).toBe("list:\n  - a\n  - b");
  });

  it.each([
    ["a top-level list item", "---\na: 1\n- b\n---"],
    ["a colon not followed by a blank", "---\na: 1\nb:c\n---"],
    ["a quoted key", '---\n"a": 1\n---'],
    ["an unclosed quote", '---\na: "open\n---'],
    ["text after a closing quote", '---\na: "x" y\n---'],
    ["an indented first line", "---\n  a: 1\n---"],
  ])("gives up on %s", (_, text) => {
    expect(parseProperties(text)).toBeNull();
  });
});

describe("documentProperties and propertiesApplicable", () => {
  const longFront = "---\ntitle: T\n" + "k: v\n".repeat(120) + "---\nbody\n";

  it("reads properties only from the first 100 lines", () => {
    expect(documentProperties(state("---\na: 1\n---\n"))?.props).toHaveLength(1);
    expect(documentProperties(state(longFront))).toBeNull();
  });

  it.each([
    ["no front matter", "# just text\n", true],
    ["readable front matter", "---\na: 1\n---\n", true],
    ["front matter outside the subset", "---\na: 1\n- b\n---\n", false],
    ["front matter that closes after line 100", longFront, false],
    ["front matter that closes 60 KB down", "---\na: 1\n" + "key: value\n".repeat(6000) + "---\n", false],
    ["a first fence that never closes", "---\na: 1\n" + "x\n".repeat(200), true],
  ])("%s: %s", (_, doc, applicable) => {
    expect(propertiesApplicable(state(doc))).toBe(applicable);
  });
});

/** Writes a value back into `k: <written>` and reads it again. */
function roundTrip(value: string, quote: '"' | "'" | null) {
  const written = quotePropertyValue(value, quote, "OLD");
  const p = parseProperties(`---\nk: ${written}\n---`);
  return { written, read: p?.props[0] };
}

describe("quotePropertyValue", () => {
  it.each([
    ["plain word", null, "plain word"],
    ["a: b", null, '"a: b"'],
    ["#tag", null, '"#tag"'],
    ["@user", null, '"@user"'],
    ["[a, b]", null, "[a, b]"],
    ["ends:", null, '"ends:"'],
    [" lead", null, '" lead"'],
    ["x #y", null, '"x #y"'],
    ['a "q" \\ b: c', null, '"a \\"q\\" \\\\ b: c"'],
    ["", null, ""],
    ['say "hi"', '"', '"say \\"hi\\""'],
    ['kept \\"', '"', '"kept \\""'],
    ["ends in \\", '"', '"ends in \\\\"'],
    ['a \\\\"b', '"', '"a \\\\\\"b"'],
    ["it's", "'", "'it''s'"],
    ["it''s", "'", "'it''s'"],
  ] as const)("%j as %s", (value, quote, written) => {
    expect(quotePropertyValue(value, quote)).toBe(written);
  });

  it.each([
    ['ends in \\', '"'],
    ['holds \\\\" inside', '"'],
    ['"', '"'],
    ["'''", "'"],
    ["a: b \\ \"c\"", null],
    ["[x #y]", null],
  ] as const)("%j written as %s reads back as one value", (value, quote) => {
    const { written, read } = roundTrip(value, quote);
    expect(read).toBeDefined();
    expect(read!.valueTo - read!.valueFrom).toBe(read!.quote ? written!.length - 2 : written!.length);
  });

  it("keeps the old text when no value can be written", () => {
    expect(quotePropertyValue("two\nlines", '"', "OLD")).toBe("OLD");
    expect(quotePropertyValue("two\nlines", null)).toBeNull();
  });
});

/** Applies edits the way the properties widget does, one keystroke at a time. */
function typeValue(doc: string, index: number, field: "key" | "value", texts: string[]): string {
  let s = state(doc);
  let target: PropertyEditTarget | null = beginPropertyEdit(s, index, field);
  for (const text of texts) {
    const change = propertyEditChange(s, index, field, text, target);
    if (!change) continue;
    s = s.update({ changes: { from: change.from, to: change.to, insert: change.insert } }).state;
    target = change.target;
  }
  return s.doc.toString();
}

describe("propertyEditChange", () => {
  it("renames a key, turning a colon before a blank into a hyphen", () => {
    expect(typeValue("---\nold: v\n---", 0, "key", ["new: key"])).toBe("---\nnew- key: v\n---");
  });

  it.each([
    ["spaces only", ["   "]],
    ["the same key", ["old"]],
  ])("changes nothing for %s", (_, texts) => {
    const doc = "---\nold: v\n---";
    expect(propertyEditChange(state(doc), 0, "key", texts[0])).toBeNull();
    expect(typeValue(doc, 0, "key", texts)).toBe(doc);
  });

  it("puts a space after the colon of an empty value", () => {
    expect(typeValue("---\nk:\n---", 0, "value", ["a", "ab"])).toBe("---\nk: ab\n---");
  });

  it.each([
    ["a comment marker", ["a", "a ", "a #", "a #b"], "---\nk: a #b\nz: 1\n---"],
    ["a trailing space", ["x", "x ", "x y"], "---\nk: x y\nz: 1\n---"],
    ["deleting back", ["a #b", "a #", "a ", "a"], "---\nk: a\nz: 1\n---"],
  ])("leaves no stale text when typing %s", (_, texts, result) => {
    expect(typeValue("---\nk: v\nz: 1\n---", 0, "value", texts)).toBe(result);
  });

  it("answers nothing for an unchanged value or a missing property", () => {
    const s = state("---\nk: v\n---");
    expect(propertyEditChange(s, 0, "value", "v")).toBeNull();
    expect(propertyEditChange(s, 3, "value", "x")).toBeNull();
  });
});
