import { defineConfig } from "vitest/config";
import { codemirrorFixes } from "../../vendor/codemirror/plugin.js";

// Runs denseKeys.ts in jsdom on CodeMirror as the page runs it: fixed, loaded once through Vite.
export default defineConfig({
  plugins: [codemirrorFixes()],
  test: {
    include: ["bench/big-doc/denseKeys.ts"],
    environment: "jsdom",
    testTimeout: 900000,
    pool: "forks",
    server: { deps: { inline: [/@codemirror\//, /@lezer\//] } },
  },
});
