import { defineConfig } from "vitest/config";

// Runs measure.ts with the frontend's module resolution (it reaches modules written in TSX), in a
// process that lets it collect the heap before a first run.
export default defineConfig({
  test: {
    include: ["bench/editor-commands/measure.ts"],
    environment: "jsdom",
    testTimeout: 600000,
    pool: "forks",
    execArgv: ["--expose-gc"],
  },
});
