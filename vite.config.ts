import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { codemirrorFixes } from "./vendor/codemirror/plugin.js";
import { markdownHtmlLater } from "./vendor/codemirror/markdownHtml.js";

export default defineConfig({
  plugins: [codemirrorFixes(), markdownHtmlLater(), react(), tailwindcss()],
  base: "/",
  // The dev server bundles dependencies ahead; they get the CodeMirror fixes there.
  optimizeDeps: { rolldownOptions: { plugins: [codemirrorFixes()] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    // A busy machine slows the corpus and feed tests; this bounds a hang, it times nothing.
    testTimeout: 30000,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "vendor/**/*.test.ts"],
    // Loaded through Vite, so they get the CodeMirror fixes, and as one copy of each package.
    server: { deps: { inline: [/@codemirror\//, /@lezer\//] } },
  },
});
