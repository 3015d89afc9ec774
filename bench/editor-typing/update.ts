// A key's parse in node, run by hand: node_modules/.bin/jiti bench/editor-typing/update.ts
// Types one character at a time in the middle of the benchmark's fully parsed document as an editor
// state does (each edit's own parse cut short after its budget), parses each to the end, and prints the
// time of that parse and how many fences had their code parsed again, with and without fence languages.
import { ensureSyntaxTree, LanguageDescription, type LanguageSupport } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import { EditorState, type Extension } from "@codemirror/state";
import type { Parser } from "@lezer/common";
import { buildEditorMarkdown } from "../../src/editor/syntax/markdown";
import { benchDocument } from "./doc";

const doc = benchDocument();
const ts = LanguageDescription.matchLanguageName(languages, "ts")!;
await ts.load();
const inner = (ts.support as LanguageSupport).language.parser as Parser & { createParse: Parser["createParse"] };
let innerParses = 0;
const createParse = inner.createParse.bind(inner);
inner.createParse = (...a) => (innerParses++, createParse(...a));

function typeIn(name: string, language: Extension) {
  let state = EditorState.create({ doc, extensions: [language] });
  const t0 = performance.now();
  ensureSyntaxTree(state, doc.length, 1e9);
  console.log(`${name}: full parse ${(performance.now() - t0).toFixed(0)} ms`);
  state = state.update({}).state;
  for (let i = 0; i < 5; i++) {
    state = state.update({ changes: { from: (doc.length >> 1) + i, insert: "x" } }).state;
    innerParses = 0;
    const t1 = performance.now();
    ensureSyntaxTree(state, state.doc.length, 1e9);
    console.log(`  key ${i + 1}: parse to the end ${(performance.now() - t1).toFixed(0)} ms, fences parsed again ${innerParses}`);
    state = state.update({}).state;
  }
}

typeIn("the editor's language, no fence languages", buildEditorMarkdown([]));
typeIn("the editor's language", buildEditorMarkdown());
