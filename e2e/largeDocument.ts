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
