// A generated Markdown document of about `bytes` characters that uses every construct live
// preview draws: headings, prose with emphasis, inline code, links and inline formulas, nested
// and task lists, callouts, tables, fenced code, block formulas and pictures (all `cat.png`).
export const LARGE_FIRST_HEADING = "Large document";

export function largeDocument(bytes = 1 << 20): string {
  const parts: string[] = [`# ${LARGE_FIRST_HEADING}\n\nOpening text with $e^{i\\pi} + 1 = 0$ inline.\n\n`];
  let size = parts[0].length;
  for (let i = 0; size < bytes; i++) {
    const block =
      `## Section ${i}\n\n` +
      `Some *emphasis*, **strong** and ~~struck~~ text, \`code ${i}\`, a [link](notes/page-${i}.md) and $x_{${i}}^2 + y$ inline. ` +
      `A second sentence runs on for a while so that the paragraph wraps on a narrow window, as prose does.\n\n` +
      `- item one\n  - nested item with [another link](https://example.org/${i})\n    - deeper\n- [ ] open task\n- [x] done task\n\n` +
      `1. first\n2. second\n\n` +
      `> [!NOTE]\n> A callout with **bold** words.\n\n` +
      `| name | value | note |\n|---|---:|:---:|\n| a${i} | ${i} | $z_${i}$ |\n| b${i} | ${i * 2} | *y* |\n\n` +
      "```ts\nconst value" + i + " = compute(" + i + ");\nconsole.log(value" + i + ");\n```\n\n" +
      `$$\n\\sum_{k=0}^{${i}} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$\n\n` +
      (i % 4 === 0 ? `![cat|120](cat.png)\n\n` : "") +
      `> A quote with ~~struck~~ words.\n\n---\n\n`;
    parts.push(block);
    size += block.length;
  }
  return parts.join("");
}

/**
 * A generated API reference of about `bytes` characters, in the shape documentation generators
 * write: headings ending in an anchor tag, a line of prose, a small table with inline HTML in its
 * cells and a fenced example after each.
 */
export function apiReference(bytes: number): string {
  const parts: string[] = ["# API reference\n\n"];
  let size = parts[0].length;
  for (let i = 0; size < bytes; i++) {
    const block =
      `## client.method${i}(options) <a name="client-method${i}"></a>\n\n` +
      `Calls method ${i} with <code>options</code>; see <a href="#client-method${i + 1}">the next one</a>.\n\n` +
      `| Param | Type | Description |\n| --- | --- | --- |\n` +
      `| options | <code>Object</code> | The options, <em>all optional</em>. |\n` +
      `| options.id | <code>string</code> | The id<br>of item ${i}. |\n` +
      `| [options.cb] | <code>function</code> | Called back with <code>err</code>. |\n\n` +
      "```js\nconst result" + i + " = await client.method" + i + "({ id: 'x' });\nconsole.log(result" + i + ");\n```\n\n";
    parts.push(block);
    size += block.length;
  }
  return parts.join("");
}

/** One GFM table of `rows` body rows (10,000 make about 1.3 MB), between a heading and a closing line. */
export function longTable(rows: number): string {
  const lines = ["# Long table", "", "| # | name | value | description | see |", "| ---: | --- | ---: | --- | --- |"];
  for (let i = 1; i <= rows; i++) {
    lines.push(`| ${i} | item-${i} | ${(i * 7919) % 100000} | row ${i} of the long table, with *some* text, \`code\` and a few more words | [next](#row-${i + 1}) |`);
  }
  lines.push("", "After the table.", "");
  return lines.join("\n");
}

/**
 * One paragraph line dense with marks, just under the length left unformatted: code spans, strong
 * spans, strong CJK spans or inline formulas, after a heading and with a line after it.
 */
export const DENSE_LINES = {
  codes: "`a` ".repeat(8100),
  strong: "**a** ".repeat(5400),
  cjk: "**汉字测试文本** ".repeat(2500),
  formulas: "$a$ ".repeat(2000),
} as const;
export type DenseKind = keyof typeof DENSE_LINES;

export const denseLine = (kind: DenseKind): string => `# Dense\n\n${DENSE_LINES[kind].trimEnd()}\n\nAfter.\n`;

/** `count` headings of `chars` characters each, one wrapped line apiece. */
export function longHeadings(count = 100, chars = 10_000): string {
  const words = "heading words run on ".repeat(Math.ceil(chars / 21)).slice(0, chars - 2);
  return Array.from({ length: count }, (_, i) => `# ${i} ${words}`.slice(0, chars)).join("\n\n") + "\n";
}
