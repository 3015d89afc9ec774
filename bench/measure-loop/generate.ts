// Writes the smallest documents that tell the measure loop's fault apart: a changelog whose lines
// are mostly link destinations (hidden in live mode), and the same changelog with plain words.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { linkChangelog, plainChangelog } from "../../e2e/changelogDocument";

const dir = process.argv[2];
// Opened first, so the others are opened from a running window, as a reader does.
writeFileSync(path.join(dir, "0-first.md"), "# First\n");
writeFileSync(path.join(dir, "links.md"), linkChangelog());
writeFileSync(path.join(dir, "plain.md"), plainChangelog());
