// The documents of the editor command benchmarks: sections of mixed Markdown up to a size, and a
// long ordered list.
const SECTION = [
  "## Section {n}",
  "",
  "Some **bold** text, a [link](https://example.com/page) and `code`, with the word the in it.",
  "",
  "- [x] done item",
  "- [ ] open item with *emphasis*",
  "",
  "> [!note]",
  "> A callout line.",
  "",
  "| a | b |",
  "| --- | --- |",
  "| 1 | **2** |",
  "",
].join("\n");

export function bigDocument(bytes: number): string {
  const parts: string[] = [];
  let size = 0;
  for (let n = 1; size < bytes; n++) {
    const s = SECTION.replace("{n}", String(n)) + "\n";
    parts.push(s);
    size += s.length;
  }
  return parts.join("");
}

/** `count` items "N. item N", each followed by `more` as a second line when given. */
export function orderedList(count: number, more?: string): string {
  return Array.from({ length: count }, (_, i) => `${i + 1}. item ${i + 1}` + (more ? `\n   ${more}` : "")).join("\n");
}
