// Writes the smallest documents that tell the measure loop's fault apart: a changelog whose lines
// are mostly link destinations (hidden in live mode), and the same changelog with plain words.
import { writeFileSync } from "node:fs";
import path from "node:path";

const dir = process.argv[2];
const changelog = (line: (v: number, i: number) => string) => {
  let text = "# Changelog\n";
  for (let v = 0; v < 60; v++) {
    text += `\n## Version 1.${v}.0\n\n### Commits\n\n`;
    for (let i = 0; i < 60; i++) text += line(v, i);
  }
  return text;
};
const hash = (v: number, i: number) => ((v * 7919 + i * 104729) % 0xffffffffff).toString(16).padStart(10, "0");
// Opened first, so the others are opened from a running window, as a reader does.
writeFileSync(path.join(dir, "0-first.md"), "# First\n");
writeFileSync(
  path.join(dir, "links.md"),
  changelog((v, i) => `* \\[[\`${hash(v, i)}\`](https://github.com/example/project/commit/${hash(v, i)})] - **doc**: fix a typo in the guide (A. Person) [#${1000 + i}](https://github.com/example/project/pull/${1000 + i})\n`),
);
writeFileSync(path.join(dir, "plain.md"), changelog((v, i) => `* \\[${hash(v, i)}] - **doc**: fix a typo in the guide (A. Person) #${1000 + i}, plain words only\n`));
