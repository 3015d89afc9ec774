import { defineConfig } from "vitest/config";
import { codemirrorFixes } from "../vendor/codemirror/plugin.js";

// The end-to-end tests drive one real program each; they run one file at a time.
export default defineConfig({
  // CodeMirror as the page runs it: fixed, and loaded once through Vite.
  plugins: [codemirrorFixes()],
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: false,
    pool: "forks",
    server: { deps: { inline: [/@codemirror\//, /@lezer\//] } },
  },
});
