// A session's emulator mounted in WebKit's own engine fits its viewport: non-zero columns and
// rows that follow the viewport's size.
import { expect, it } from "vitest";
import { runInWebKit } from "../bench/webkit.mjs";

it("a mounted emulator fits to non-zero columns and rows, fewer in a smaller viewport", async () => {
  const lines: string[] = [];
  await runInWebKit("e2e/terminalFitPage.ts", (line: string) => lines.push(line));
  const fits = lines.filter((l) => l.startsWith("fit ")).map((l) => l.slice(4).split(" ").map(Number));
  expect(lines.filter((l) => l.startsWith("error"))).toEqual([]);
  expect(fits).toHaveLength(2);
  const [[cols, rows], [smallCols, smallRows]] = fits;
  expect(cols).toBeGreaterThan(0);
  expect(rows).toBeGreaterThan(0);
  // 640 × 320 px at 12 px type: neither the default 80 × 24 nor anything near 0.
  expect([cols, rows]).not.toEqual([80, 24]);
  expect(smallCols).toBeLessThan(cols);
  expect(smallRows).toBeLessThan(rows);
  expect(smallCols).toBeGreaterThan(0);
}, 300_000);
