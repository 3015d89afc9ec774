// Agents in the real window: bridge requests and presence reach the page through the shell's
// own event path, and what they do shows in the editor, the tab bar and the file.
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { sectionHash } from "../src/agents/sections";
import { until, type Quillory } from "./harness";
import { openNote as open } from "./openNote";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const DOC = "# Intro\n\nFirst.\n\n# Later\n\nMore.\n";

/** Sends an event into the page exactly as the shell does. */
async function shellEvent(a: Quillory, name: string, payload: unknown): Promise<void> {
  await a.browser.execute(
    (n: string, p: unknown) => (window as unknown as { __QUILLORY_EVENT__(n: string, p: unknown): void }).__QUILLORY_EVENT__(n, p),
    name,
    payload,
  );
}

const editorText = (a: Quillory) =>
  a.browser.execute(() => {
    const lines = [...document.querySelectorAll(".cm-content .cm-line")].map((l) => l.textContent ?? "");
    return lines.join("\n");
  });

async function settleOn(a: Quillory, want: (text: string) => boolean, what: string): Promise<string> {
  let text = "";
  for (const deadline = Date.now() + 10000; ; ) {
    text = await editorText(a);
    if (want(text)) return text;
    if (Date.now() > deadline) throw new Error(`${what}; the editor shows ${JSON.stringify(text)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const saved = (file: string, want: string) =>
  until(() => readFileSync(file, "utf8") === want, `the file to read ${JSON.stringify(want)}; it reads ${JSON.stringify(readFileSync(file, "utf8"))}`);

async function runFromPalette(a: Quillory, title: string): Promise<void> {
  await a.browser.keys(["Control", "Shift", "p"]);
  await a.browser.waitUntil(async () => (await a.browser.execute(() => !!document.querySelector("[data-ql-palette-input]"))) === true, {
    timeout: 5000,
    timeoutMsg: "the palette did not open",
  });
  for (const ch of title) await a.browser.keys([ch]);
  await new Promise((r) => setTimeout(r, 300));
  await a.browser.keys(["Enter"]);
}

describe("agents in the window", () => {
  it("an appended section shows in the editor, reaches the disk, survives Ctrl+Z and goes with Undo agent's last edit", async () => {
    const o = await open(DOC);
    app = o.app;
    await app.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
    await shellEvent(app, "ql:bridge-request", {
      kind: "write_section",
      token: 1,
      payload: { path: o.file, heading: "Intro", operation: "append", content: "New" },
    });
    const written = "# Intro\n\nFirst.\n\nNew\n\n# Later\n\nMore.\n";
    await settleOn(app, (t) => t.includes("New"), "the appended text never showed");
    await saved(o.file, written);
    await app.browser.keys(["Control", "z"]);
    await new Promise((r) => setTimeout(r, 300));
    expect(await editorText(app)).toContain("New");
    await runFromPalette(app, "Undo agent's last edit");
    await settleOn(app, (t) => !t.includes("New"), "the agent's edit was not taken back");
    await saved(o.file, DOC);
  });

  it("a write with the hash read before the user typed in its section changes nothing", async () => {
    const o = await open(DOC);
    app = o.app;
    const before = sectionHash("# Intro\n\nFirst.\n\n");
    // The user types at the end of "First." in the Intro section.
    await app.browser.execute(() => {
      const line = [...document.querySelectorAll(".cm-content .cm-line")].find((l) => l.textContent === "First.") as HTMLElement;
      const range = document.createRange();
      range.selectNodeContents(line);
      range.collapse(false);
      const sel = window.getSelection()!;
      sel.removeAllRanges();
      sel.addRange(range);
      (document.querySelector(".cm-content") as HTMLElement).focus();
    });
    await app.browser.keys([" ", "x"]);
    await saved(o.file, "# Intro\n\nFirst. x\n\n# Later\n\nMore.\n");
    await shellEvent(app, "ql:bridge-request", {
      kind: "write_section",
      token: 2,
      payload: { path: o.file, heading: "Intro", operation: "replace", content: "Replaced", baseHash: before },
    });
    await new Promise((r) => setTimeout(r, 2500));
    const text = await editorText(app);
    expect(text).not.toContain("Replaced");
    expect(text).toContain("First. x");
    expect(readFileSync(o.file, "utf8")).toBe("# Intro\n\nFirst. x\n\n# Later\n\nMore.\n");
    // With the hash of what the section holds now, the same write goes through.
    await shellEvent(app, "ql:bridge-request", {
      kind: "write_section",
      token: 3,
      payload: { path: o.file, heading: "Intro", operation: "replace", content: "Replaced", baseHash: sectionHash("# Intro\n\nFirst. x\n\n") },
    });
    await saved(o.file, "# Intro\n\nReplaced\n\n# Later\n\nMore.\n");
  });

  it("presence for an open tab shows its agent dot, and a count of -1 takes it away", async () => {
    const o = await open(DOC);
    app = o.app;
    const dot = () =>
      app!.browser.execute(
        (p: string) => document.querySelector(`[data-ql-doc-tab="${CSS.escape(p)}"] [data-ql-agent-dot="watching"]`) !== null,
        o.file,
      );
    await app.browser.waitUntil(async () => (await app!.browser.execute((p: string) => !!document.querySelector(`[data-ql-doc-tab="${CSS.escape(p)}"]`), o.file)) === true, {
      timeout: 10000,
      timeoutMsg: "the tab never showed",
    });
    expect(await dot()).toBe(false);
    await shellEvent(app, "ql:watch-presence", { path: o.file, count: 2 });
    await app.browser.waitUntil(dot, { timeout: 5000, timeoutMsg: "the agent dot never showed" });
    await shellEvent(app, "ql:watch-presence", { path: o.file, count: -1 });
    await app.browser.waitUntil(async () => !(await dot()), { timeout: 5000, timeoutMsg: "the agent dot stayed" });
  });
});
