// A Vite (and Rolldown) plugin that applies the fixes of ./fixes.ts to the ES module builds of the
// installed CodeMirror packages (and its Markdown parser) as they are loaded, so the page, its tests and the dev server all
// run the same fixed CodeMirror. A text that no longer matches stops the build.
import { readFileSync } from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";
import { CODEMIRROR_FIXES, type SourceFix } from "./fixes.js";

const FIXED_FILE = /[\\/]node_modules[\\/](@codemirror[\\/](?:view|state|language)|@lezer[\\/]markdown)[\\/]dist[\\/]index\.(js|cjs)$/;

function occurrences(text: string, find: string): number {
  let n = 0;
  for (let at = text.indexOf(find); at >= 0; at = text.indexOf(find, at + 1)) n++;
  return n;
}

/** `code` with each fix applied in turn; throws naming the fix and `where` when a text is not there exactly once. */
export function applyFixes(code: string, fixes: readonly SourceFix[], where: string): string {
  for (const fix of fixes) {
    if (!fix.find) throw new Error(`CodeMirror fix "${fix.name}" has no text to find`);
    const n = occurrences(code, fix.find);
    if (n !== 1) {
      throw new Error(
        `CodeMirror fix "${fix.name}": its text occurs ${n} times in ${where}, not once; ` +
          `re-derive the fix for this version or pin the version it was written for`,
      );
    }
    const at = code.indexOf(fix.find);
    code = code.slice(0, at) + fix.replace + code.slice(at + fix.find.length);
  }
  return code;
}

function versionOf(file: string): string {
  try {
    return (JSON.parse(readFileSync(path.join(path.dirname(file), "..", "package.json"), "utf8")) as { version?: string }).version ?? "unknown";
  } catch {
    return "unknown";
  }
}

/** The plugin; `fixes` defaults to the carried ones. */
export function codemirrorFixes(fixes: readonly SourceFix[] = CODEMIRROR_FIXES): Plugin {
  return {
    name: "quillory-codemirror-fixes",
    enforce: "pre",
    transform(code: string, id: string) {
      const file = id.split("?")[0];
      const m = FIXED_FILE.exec(file);
      if (!m) return null;
      const pkg = m[1].replace("\\", "/");
      const where = `${pkg}@${versionOf(file)} (${file})`;
      const mine = fixes.filter((f) => f.pkg === pkg);
      // The CommonJS build is written differently; loading it would run the package unfixed.
      if (m[2] === "cjs" && mine.length) throw new Error(`CodeMirror fixes are written for dist/index.js, but ${where} was loaded`);
      return { code: applyFixes(code, mine, where), map: null };
    },
  };
}
