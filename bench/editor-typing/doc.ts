// The benchmark's document: about 1 MiB of headings, nested lists, tables, fenced code, math
// and links, the same for the program and the bare editor.
export const FIRST_LINE = "# Typing benchmark";

export function benchDocument(): string {
  const parts: string[] = [FIRST_LINE + "\n\n"];
  let size = parts[0]!.length;
  for (let i = 0; size < 1 << 20; i++) {
    const block =
      `## Section ${i}\n\n` +
      `Some *emphasis*, **strong** text, \`code\`, a [link](notes/page-${i}.md) and $x_${i}^2$ inline.\n\n` +
      `- item one\n  - nested item with [another link](https://example.org/${i})\n    - deeper\n- item two\n\n` +
      `1. first\n2. second\n\n` +
      `| name | value | note |\n|---|---:|:---:|\n| a${i} | ${i} | x |\n| b${i} | ${i * 2} | y |\n\n` +
      "```ts\nconst value" + i + " = compute(" + i + ");\nconsole.log(value" + i + ");\n```\n\n" +
      `$$\n\\sum_{k=0}^{${i}} k\n$$\n\n` +
      `> A quote with ~~struck~~ words.\n\n`;
    parts.push(block);
    size += block.length;
  }
  return parts.join("");
}
