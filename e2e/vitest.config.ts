import { defineConfig } from "vitest/config";
import { codemirrorFixes } from "../vendor/codemirror/plugin.js";

// The end-to-end tests drive one real program each. Files run side by side on the workers e2e/run.sh
// gives a seat each (display, window manager, session bus); a worker runs one file at a time.
export default defineConfig({
  // CodeMirror as the page runs it: fixed, and loaded once through Vite.
  plugins: [codemirrorFixes()],
  test: {
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 60000,
    fileParallelism: true,
    maxWorkers: Math.max(1, Number(process.env.E2E_WORKERS ?? 1)),
    setupFiles: ["e2e/seat.ts"],
    pool: "forks",
    server: { deps: { inline: [/@codemirror\//, /@lezer\//] } },
  },
});
