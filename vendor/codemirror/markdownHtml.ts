// A Vite (and Rolldown) plugin: the Markdown package's HTML language comes from
// src/editor/syntax/htmlLater.ts, which loads the HTML package (with its JavaScript and CSS grammars)
// after the page's first frame, instead of with the editor. Every other importer gets the package.
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";

const MARKDOWN_PACKAGE = /[\\/]node_modules[\\/]@codemirror[\\/]lang-markdown[\\/]/;
const LATER = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../src/editor/syntax/htmlLater.ts");

export function markdownHtmlLater(): Plugin {
  return {
    name: "quillory-markdown-html-later",
    enforce: "pre",
    resolveId(source, importer) {
      if (source === "@codemirror/lang-html" && importer && MARKDOWN_PACKAGE.test(importer)) return LATER;
      return null;
    },
  };
}
