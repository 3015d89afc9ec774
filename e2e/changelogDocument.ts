// Changelogs whose lines are mostly link targets, which live mode hides, and the same with plain
// words: the smallest documents that tell apart estimates of lines from their source and from
// what is drawn of them.
const changelog = (line: (v: number, i: number) => string) => {
  let text = "# Changelog\n";
  for (let v = 0; v < 60; v++) {
    text += `\n## Version 1.${v}.0\n\n### Commits\n\n`;
    for (let i = 0; i < 60; i++) text += line(v, i);
  }
  return text;
};
const hash = (v: number, i: number) => ((v * 7919 + i * 104729) % 0xffffffffff).toString(16).padStart(10, "0");

/** About 630 KB of commit lines, each a link to its commit and one to its pull request. */
export const linkChangelog = () =>
  changelog((v, i) => `* \\[[\`${hash(v, i)}\`](https://github.com/example/project/commit/${hash(v, i)})] - **doc**: fix a typo in the guide (A. Person) [#${1000 + i}](https://github.com/example/project/pull/${1000 + i})\n`);

/** The same changelog with plain words in place of the links. */
export const plainChangelog = () => changelog((v, i) => `* \\[${hash(v, i)}] - **doc**: fix a typo in the guide (A. Person) #${1000 + i}, plain words only\n`);
