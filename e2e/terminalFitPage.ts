// The page of terminal-fit.test.ts: one session's emulator mounted and fitted, in WebKit.
import css from "@xterm/xterm/css/xterm.css?inline";
import { emulatorOf, fitEmulator, showEmulator, syncEmulators } from "../src/agents/terminalEmulators";

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
async function run(): Promise<void> {
  // The script runs from the head, before the body is parsed.
  if (!document.body) await new Promise((r) => window.addEventListener("DOMContentLoaded", r, { once: true }));
  const style = document.createElement("style");
  style.textContent = css;
  document.head.append(style);
  const viewport = document.createElement("div");
  viewport.style.cssText = "width: 640px; height: 320px";
  document.body.append(viewport);
  syncEmulators([1]);
  const entry = emulatorOf(1)!;
  showEmulator(entry, viewport);
  await wait(300);
  fitEmulator(entry);
  console.log(`fit ${entry.term.cols} ${entry.term.rows}`);
  viewport.style.width = "320px";
  viewport.style.height = "160px";
  await wait(100);
  fitEmulator(entry);
  console.log(`fit ${entry.term.cols} ${entry.term.rows}`);
}
run().then(
  () => console.log("done"),
  (e) => {
    console.log(`error: ${e instanceof Error ? (e.stack ?? e.message) : String(e)}`);
    console.log("done");
  },
);
