import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { codemirrorFixes } from "./vendor/codemirror/plugin.js";
import { markdownHtmlLater } from "./vendor/codemirror/markdownHtml.js";
import { thirdPartyNotices } from "./packaging/third-party-notices.js";
import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { build, type Plugin, type Rolldown } from "vite";

// The first-note script and the files it imports, as one module.
async function firstNoteModule(): Promise<string> {
  const out = await build({
    configFile: false,
    logLevel: "warn",
    build: {
      write: false,
      minify: false,
      target: "es2022",
      lib: { entry: fileURLToPath(new URL("./src/early/firstNote.ts", import.meta.url)), formats: ["es"], fileName: "firstNote" },
      // Printed without line breaks, the printer below writes each statement on one line: the
      // inlined script stays small.
      rolldownOptions: { output: { minify: { compress: false, mangle: false, codegen: { removeWhitespace: true } } } },
    },
  });
  const chunks = (Array.isArray(out) ? out : [out]).flatMap((o) => (o as Rolldown.RolldownOutput).output);
  if (chunks.length !== 1 || chunks[0]!.type !== "chunk") throw new Error("the first-note script is not one module");
  return chunks[0]!.code;
}

// The built page starts with the first-note script, inlined as a plain script at the end of the
// body; it draws the launched note, then loads the entry module in place of the module tag.
function firstNotePage(): Plugin {
  return {
    name: "ql-first-note-page",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      async handler(html) {
        const tag = /<script type="module" crossorigin src="([^"]+)"><\/script>\s*/;
        const entry = tag.exec(html)?.[1];
        if (!entry) throw new Error("index.html: no entry module to start");
        const source = await firstNoteModule();
        const { outputText } = ts.transpileModule(source, {
          compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022, removeComments: true },
        });
        const script = `(function(){var exports={};${outputText}\nexports.startPage(window,${JSON.stringify(entry)});})();`;
        if (/<\/script|<!--/i.test(script)) throw new Error("the first-note script cannot stand inline");
        return html.replace(tag, "").replace("</body>", () => `<script>${script}</script>\n  </body>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [
    codemirrorFixes(),
    markdownHtmlLater(),
    react(),
    tailwindcss(),
    firstNotePage(),
    // tailwindcss writes its base styles into the style sheet, not through a module.
    thirdPartyNotices(fileURLToPath(new URL(".", import.meta.url)), ["tailwindcss"]),
  ],
  base: "/",
  // The dev server bundles dependencies ahead; they get the CodeMirror fixes there.
  optimizeDeps: { rolldownOptions: { plugins: [codemirrorFixes()] } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
    // Written in ASCII, a module's source is held by JavaScriptCore in one byte a character and
    // scanned by its 8-bit lexer: one character past Latin-1 (an arrow, an ellipsis) makes it two.
    rolldownOptions: { output: { charset: "ascii" } },
  },
  test: {
    environment: "jsdom",
    // A busy machine slows the corpus and feed tests; this bounds a hang, it times nothing.
    testTimeout: 30000,
    // Vitest's default leaves a core to its own process, one worker on two cores, which then sat
    // a third idle: the tests are the work, and the transforms it does between them are little.
    maxWorkers: availableParallelism(),
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "vendor/**/*.test.ts"],
    // Loaded through Vite, so they get the CodeMirror fixes, and as one copy of each package.
    server: { deps: { inline: [/@codemirror\//, /@lezer\//] } },
  },
});
