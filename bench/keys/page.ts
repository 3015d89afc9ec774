// The page of bench/keys/run.mjs: key-downs through the global key handler and the editor's
// command keys with the full registry, against the same events with an empty listener.
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { editorCommandKeys, installGlobalKeyHandler } from "../../src/commands";
import { registerAppCommands } from "../../src/frame/commands/register";
import { editorMarkdown, ensureSyntaxTreeInView } from "../../src/editor/syntax/markdown";
import { setCurrentEditor, type EditorHandle } from "../../src/editor/core/state";

const COUNT = 100_000;
const log = (line: string) => console.log(line);

function megabyte(): string {
  const block = "## Section\n\nSome *text* with a [link](x.md) and `code`.\n\n- item\n  - nested\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
  return block.repeat(Math.ceil((1 << 20) / block.length));
}

// Letters, application keys of the normal map, keys of the passthrough map, editor keys.
const KINDS: Array<[string, KeyboardEventInit]> = [
  ["letter", { key: "a" }],
  ["letter", { key: "K", shiftKey: true }],
  ["app (Ctrl+/)", { key: "/", ctrlKey: true }],
  ["app (Ctrl+Tab)", { key: "Tab", ctrlKey: true }],
  ["passthrough (Ctrl+Enter)", { key: "Enter", ctrlKey: true }],
  ["passthrough (Ctrl+0)", { key: "0", ctrlKey: true }],
  ["editor (Ctrl+S)", { key: "s", ctrlKey: true }],
];

function events(): KeyboardEvent[] {
  const list: KeyboardEvent[] = [];
  for (let i = 0; i < COUNT; i++) {
    const [, init] = KINDS[i % KINDS.length];
    list.push(new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true }));
  }
  return list;
}

function drive(target: HTMLElement, view: EditorView | null, list: KeyboardEvent[]): number {
  const t0 = performance.now();
  for (const ev of list) {
    target.dispatchEvent(ev);
    if (view) editorCommandKeys(view, ev);
  }
  return performance.now() - t0;
}

try {
  Object.defineProperty(navigator, "platform", { configurable: true, value: "Linux x86_64" });
  const doc = megabyte();
  const view = new EditorView({
    state: EditorState.create({ doc, selection: { anchor: doc.length }, extensions: [editorMarkdown()] }),
    parent: document.body,
  });
  setCurrentEditor({ view } as unknown as EditorHandle);
  log(`document: ${(doc.length / 1024).toFixed(0)} KiB, cursor at the end; ${COUNT} key-downs`);
  // The editor parses in idle time; a command key then finds the tree grown to the cursor.
  const p0 = performance.now();
  ensureSyntaxTreeInView(view, doc.length);
  log(`parse to the cursor beforehand: ${(performance.now() - p0).toFixed(0)} ms`);

  const empty = () => {};
  window.addEventListener("keydown", empty, true);
  const yard = drive(view.contentDOM, null, events());
  window.removeEventListener("keydown", empty, true);

  registerAppCommands({ setSoloMode: () => {}, getSoloMode: () => "live" });
  // Each installation drops the keymaps, so the next key builds them again: the first press.
  const ROUNDS = 500;
  let firstTotal = 0;
  for (let i = 0; i < ROUNDS; i++) {
    const off = installGlobalKeyHandler();
    const first = new KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true });
    const f0 = performance.now();
    view.contentDOM.dispatchEvent(first);
    editorCommandKeys(view, first);
    firstTotal += performance.now() - f0;
    off();
  }
  const firstMs = firstTotal / ROUNDS;
  const remove = installGlobalKeyHandler();

  const full = drive(view.contentDOM, view, events());
  remove();
  const us = (ms: number) => ((ms * 1000) / COUNT).toFixed(2);
  log(`yardstick (empty capture listener): ${yard.toFixed(0)} ms, ${us(yard)} µs per key-down`);
  log(`global handler and editor keys: ${full.toFixed(0)} ms, ${us(full)} µs per key-down`);
  log(`over the yardstick: ${us(full - yard)} µs per key-down (target ≤ 10)`);
  log(`first key press (builds the keymaps), mean of ${ROUNDS}: ${firstMs.toFixed(3)} ms (target ≤ 1)`);
} catch (e) {
  log(`error: ${e instanceof Error ? (e.stack ?? e.message) : String(e)}`);
}
log("done");
