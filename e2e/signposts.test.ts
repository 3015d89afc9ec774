// An agent reading and writing sections of the open document, as the agent
// bridge's requests reach the page: the glow, the landing flash, the signpost
// banner and its Jump, in the real window.
import { mkdirSync, readFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { until, type Quillory } from "./harness";
import { openNote } from "./openNote";

let app: Quillory | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
});

const DOC = "# A\n\none\n\n# B\n\ntwo\n\n# C\n\nthree\n";

const open = openNote;

async function waitFor(a: Quillory, test: () => boolean, what: string, timeoutMs = 10000): Promise<void> {
  for (const deadline = Date.now() + timeoutMs; ; ) {
    if (await a.browser.execute(test)) return;
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Hands the page a bridge request as the native side delivers it. */
async function bridge(a: Quillory, kind: string, payload: Record<string, unknown>): Promise<void> {
  await a.browser.execute(
    (k, p) => {
      const deliver = (window as unknown as { __QUILLORY_EVENT__: (n: string, v: unknown) => void }).__QUILLORY_EVENT__;
      deliver("ql:bridge-request", { kind: k, token: 900 + Math.floor(Math.random() * 99), payload: p });
    },
    kind,
    payload,
  );
}

/** The drawn lines carrying the selector, by their text. */
const linesWith = (a: Quillory, selector: string) =>
  a.browser.execute(
    (sel) => [...document.querySelectorAll(`.cm-line${sel}`)].map((el) => el.textContent ?? ""),
    selector,
  );

const bannerText = (a: Quillory) =>
  a.browser.execute(() => {
    const strip = document.querySelector("[data-ql-banner-strip]");
    return strip ? (strip.textContent ?? "") : "";
  });

/** The text of the line holding the editor's cursor. */
const cursorLine = (a: Quillory) =>
  a.browser.executeAsync((done: (text: string) => void) => {
    const auto = (window as unknown as { __qlAutomation: { editorState(): Promise<typeof import("../src/editor/core/state")> } })
      .__qlAutomation;
    void auto.editorState().then((m) => {
      const view = m.currentEditor()!.view;
      done(view.state.doc.lineAt(view.state.selection.main.head).text);
    });
  });

describe("an agent's reads and writes in the window", () => {
  it("a read section glows, writes land with a flash and leave signposts that Jump visits in order", async () => {
    const o = await open(DOC);
    app = o.app;

    await bridge(app, "read_section", { path: o.file, heading: "B" });
    await waitFor(app, () => document.querySelectorAll(".cm-line.ql-agent-glow").length > 0, "the glow");
    const glowing = await linesWith(app, ".ql-agent-glow");
    expect(glowing.some((t) => t.includes("two"))).toBe(true);
    expect(glowing.some((t) => t.includes("one") || t.includes("three"))).toBe(false);

    await bridge(app, "write_section", { path: o.file, heading: "C", operation: "append", content: "added to C" });
    await bridge(app, "write_section", { path: o.file, heading: "A", operation: "append", content: "added to A" });
    await waitFor(app, () => document.querySelector(".cm-line[data-flash='agent']") !== null, "the landing flash");
    expect(await linesWith(app, ".ql-agent-glow")).toEqual([]);

    await waitFor(app, () => (document.querySelector("[data-ql-banner-strip]")?.textContent ?? "").includes("2 section"), "the signpost banner");
    expect(await bannerText(app)).toContain("Agent finished 2 section(s)");
    await until(() => {
      const text = readFileSync(o.file, "utf8");
      return text.includes("added to A") && text.includes("added to C");
    }, "the agent's edits to be saved");

    const jump = async () => {
      const button = await app!.browser.$("//*[@data-ql-banner-strip]//button[normalize-space()='Jump']");
      await button.click();
      await waitFor(app!, () => document.querySelector(".cm-line[data-flash='agent']") !== null, "the flash after Jump");
    };
    await jump();
    expect(await cursorLine(app)).toBe("# A");
    expect((await linesWith(app, "[data-flash='agent']")).join("")).toContain("A");
    expect(await bannerText(app)).toContain("Agent finished 1 section(s)");

    await jump();
    expect(await cursorLine(app)).toBe("# C");
    await waitFor(app, () => !(document.querySelector("[data-ql-banner-strip]")?.textContent ?? "").includes("section"), "the banner to go");
    const state = await app.browser.executeAsync((done: (s: unknown) => void) => {
      const auto = (window as unknown as { __qlAutomation: { commandState(id: string): Promise<unknown> } }).__qlAutomation;
      void auto.commandState("signpost.jump").then(done);
    });
    expect(state).toEqual({ state: "hidden" });
    // The flash fades and leaves the line.
    await waitFor(app, () => document.querySelector("[data-flash]") === null, "the flash to clear", 5000);
  });

  it("the banner's dismiss button clears the signposts", async () => {
    const o = await open(DOC);
    app = o.app;
    await bridge(app, "write_section", { path: o.file, heading: "B", operation: "append", content: "more" });
    await waitFor(app, () => (document.querySelector("[data-ql-banner-strip]")?.textContent ?? "").includes("1 section"), "the signpost banner");
    const close = await app.browser.$("[data-ql-banner-strip] [data-ql-banner] button[aria-label]");
    await close.click();
    await waitFor(app, () => !(document.querySelector("[data-ql-banner-strip]")?.textContent ?? "").includes("section"), "the banner to go");
  });

  it.each([
    ["light", "en", "Agent finished 1 section(s)"],
    ["dark", "ja", "エージェントが 1 個のセクションを完了しました"],
  ])("the banner and the glow drawn in the %s theme in %s", async (theme, language, banner) => {
    const o = await open(DOC, { theme, language });
    app = o.app;
    await bridge(app, "write_section", { path: o.file, heading: "A", operation: "append", content: "added" });
    await waitFor(app, () => document.querySelector("[data-ql-banner-strip] [data-ql-banner]") !== null, "the signpost banner");
    expect(await bannerText(app)).toContain(banner);
    await bridge(app, "read_section", { path: o.file, heading: "C" });
    await waitFor(app, () => document.querySelector(".cm-line.ql-agent-glow") !== null, "the glow");
    const dir = path.join(os.tmpdir(), "quillory-shots");
    mkdirSync(dir, { recursive: true });
    await app.browser.saveScreenshot(path.join(dir, `signposts-${theme}-${language}.png`));
  });
});
