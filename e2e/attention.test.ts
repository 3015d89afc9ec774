// The agent surface of this build in the real window: no agent panel or command without the
// bridge, no attention event without a row, and a snapshot from the shell lights another home.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { en } from "../src/i18n/en";
import { launchAgain, makeDirs, startQuillory, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

function folder(root: string, name: string): string {
  const dir = path.join(root, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, "note.md"), `# ${name}\n`);
  return dir;
}

async function startOn(dir: string, dirs = makeDirs()): Promise<Quillory> {
  app = await startQuillory({ dirs, args: [dir] });
  await app.waitForBoot();
  await app.browser.$("[data-ql-file-tree]").waitForDisplayed({ timeout: 20000 });
  return app;
}

/** Counts the `ql:session-attention` events the page receives from now on. */
async function countAttentionEvents(a: Quillory): Promise<void> {
  await a.browser.execute(() => {
    const w = window as unknown as { __attention: unknown[]; __QUILLORY__: { listen(n: string, f: (e: { payload: unknown }) => void): unknown } };
    w.__attention = [];
    w.__QUILLORY__.listen("ql:session-attention", (e) => w.__attention.push(e.payload));
  });
}
const attentionEvents = (a: Quillory) => a.browser.execute(() => (window as unknown as { __attention: unknown[] }).__attention);

const paletteTexts = (a: Quillory) =>
  a.browser.execute(() => [...document.querySelectorAll("[data-ql-palette-row]")].map((r) => r.textContent ?? "")) as Promise<string[]>;

it("without the bridge Ctrl+` and Ctrl+Shift+A open no panel and the palette lists none of the agent commands", { timeout: 120000 }, async () => {
  const dirs = makeDirs();
  const a = await startOn(folder(dirs.home, "notes"), dirs);
  await a.browser.keys(["Control", "`"]);
  await a.browser.keys(["Control", "Shift", "a"]);
  await new Promise((r) => setTimeout(r, 800));
  const panels = await a.browser.execute(() => [...document.querySelectorAll("[data-ql-panel]")].map((p) => p.getAttribute("data-ql-panel")));
  expect(panels).not.toContain("terminal");
  expect(panels).not.toContain("intercom");

  const hidden = [
    en["cmd.togglePanel"].replace("{name}", en["panel.intercom"]),
    en["cmd.togglePanel"].replace("{name}", en["panel.terminal"]),
    en["cmd.revealAgentSidebar"],
    en["cmd.agentLaunch"],
    en["cmd.terminalReveal"],
    en["cmd.terminalRevealSession"],
  ];
  const viewer = en["cmd.togglePanel"].replace("{name}", en["panel.viewer"]);
  await a.browser.keys(["Control", "Shift", "p"]);
  await a.browser.$("[data-ql-palette-input]").waitForDisplayed({ timeout: 5000 });
  const listed: string[] = [];
  for (const q of ["toggle the", "terminal", "agent"]) {
    await a.browser.execute((v: string) => {
      const input = document.querySelector<HTMLInputElement>("[data-ql-palette-input]")!;
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(input, ">" + v);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }, q);
    await new Promise((r) => setTimeout(r, 400));
    listed.push(...(await paletteTexts(a)));
  }
  expect(listed.some((t) => t.includes(viewer))).toBe(true);
  for (const title of hidden) expect(listed.filter((t) => t.includes(title)), title).toEqual([]);
});

it("a seen report for a terminal without a row sends no attention event", { timeout: 120000 }, async () => {
  const dirs = makeDirs();
  const a = await startOn(folder(dirs.home, "notes"), dirs);
  await countAttentionEvents(a);
  expect(await a.invoke("session_attention_seen", { terminal: 7 })).toEqual({ ok: null });
  expect(await a.invoke("session_attention", {})).toEqual({ ok: { version: 0, rows: [] } });
  await new Promise((r) => setTimeout(r, 1000));
  expect(await attentionEvents(a)).toEqual([]);
  // The listener itself hears what the shell does send.
  await a.invoke("plugin:event|emit", { event: "ql:session-attention", payload: { version: 0, rows: [] } });
  await a.browser.waitUntil(async () => ((await attentionEvents(a)) as unknown[]).length === 1, { timeout: 5000 });
});

it("a snapshot from the shell puts the dot beside the other home only, and entering it clears the dot", { timeout: 150000 }, async () => {
  const dirs = makeDirs();
  const b = folder(dirs.home, "beta");
  const alpha = folder(dirs.home, "alpha");
  const a = await startOn(b, dirs);
  expect(await launchAgain(a, [alpha])).toBe(0);
  await a.browser.waitUntil(
    async () => (await a.browser.execute(() => document.querySelector("[data-ql-home-row][aria-current]")?.getAttribute("data-ql-home-row") ?? null)) !== null ||
      (await a.browser.execute(() => !!document.querySelector('[data-ql-panel="home"]'))),
    { timeout: 15000 },
  );
  // The homes panel starts folded: unfold it.
  await a.browser.execute(() => {
    const fold = document.querySelector<HTMLElement>('[data-ql-panel="home"] [data-ql-panel-action="fold"]');
    if (fold?.getAttribute("aria-expanded") === "false") fold.click();
  });
  const rows = () =>
    a.browser.execute(() =>
      [...document.querySelectorAll("[data-ql-home-row]")].map((r) => ({
        path: r.getAttribute("data-ql-home-row"),
        current: r.getAttribute("aria-current") === "true",
        dot: !!r.querySelector('[data-ql-agent-dot="attention"]'),
      })),
    ) as Promise<Array<{ path: string; current: boolean; dot: boolean }>>;
  await a.browser.waitUntil(async () => (await rows()).some((r) => r.current && r.path.endsWith("/alpha")) && (await rows()).length === 2, {
    timeout: 15000,
    timeoutMsg: "the homes panel never listed alpha entered and beta",
  });
  const beta = (await rows()).find((r) => r.path.endsWith("/beta"))!.path;

  const snapshot = { version: 1, rows: [{ terminal: 3, home: beta, fullName: "Claude", need: "done", seq: 1 }] };
  expect(await a.invoke("plugin:event|emit", { event: "ql:session-attention", payload: snapshot })).toHaveProperty("ok");
  await a.browser.waitUntil(async () => (await rows()).some((r) => r.dot), { timeout: 10000, timeoutMsg: "no dot appeared" });
  expect((await rows()).map((r) => [r.path.split("/").pop(), r.dot])).toEqual(
    (await rows()).map((r) => [r.path.split("/").pop(), r.path === beta]),
  );
  expect(await a.browser.$('[data-ql-agent-dot="attention"]').isDisplayed()).toBe(true);
  const dot = await a.browser.execute(() => {
    const d = document.querySelector('[data-ql-agent-dot="attention"]')!;
    const s = getComputedStyle(d);
    return { role: d.getAttribute("role"), label: d.getAttribute("aria-label"), tip: d.getAttribute("data-tip"), width: s.width, radius: s.borderRadius };
  });
  expect(dot).toMatchObject({ role: "img", label: en["workspace.agentNeedsYou"], tip: en["workspace.agentNeedsYou"], width: "6px" });

  await a.browser.execute((p: string) => (document.querySelector(`[data-ql-home-row="${p}"] button`) as HTMLElement).click(), beta);
  await a.browser.waitUntil(async () => (await rows()).some((r) => r.current && r.path === beta), { timeout: 15000 });
  await a.browser.waitUntil(async () => !(await rows()).some((r) => r.dot), { timeout: 5000, timeoutMsg: "the dot stayed after entering" });
});
