import { defineConfig } from "vitest/config";
import { codemirrorFixes } from "../../vendor/codemirror/plugin.js";

// Runs measure.ts with the frontend's module resolution (it reaches modules written in TSX), in a
// process that lets it collect the heap before a first run.
export default defineConfig({
  // CodeMirror as the page runs it: fixed, and loaded once through Vite.
  plugins: [codemirrorFixes()],
  test: {
    include: ["bench/editor-commands/measure.ts"],
    environment: "jsdom",
    testTimeout: 600000,
    pool: "forks",
    execArgv: ["--expose-gc"],
    server: { deps: { inline: [/@codemirror\//, /@lezer\//] } },
  },
});
