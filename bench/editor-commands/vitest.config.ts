import { defineConfig } from "vitest/config";

// Runs measure.ts with the frontend's module resolution (it reaches modules written in TSX).
export default defineConfig({
  test: { include: ["bench/editor-commands/measure.ts"], environment: "jsdom", testTimeout: 600000 },
});
