import { defineConfig } from "vitest/config";
import { codemirrorFixes } from "../../vendor/codemirror/plugin.js";

// Runs parse.ts on CodeMirror and its Markdown parser as the page runs them: fixed, loaded once through Vite.
export default defineConfig({
  plugins: [codemirrorFixes()],
  test: {
    include: ["bench/big-doc/parse.ts"],
    environment: "node",
    testTimeout: 900000,
    pool: "forks",
    server: { deps: { inline: [/@codemirror\//, /@lezer\//] } },
  },
});
