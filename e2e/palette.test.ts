// The palette and the shortcut sheet in the real window, on a folder launched as the home.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { makeDirs, startQuillory, until, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

const FILES = ["ideas.md", "notes/ideas.md", "archive/old-ideas.md", "inbox.md", "docs/intro.md"];

/** Starts the program on a folder "proj" of the files, launched as its home. */
async function startOnHome(): Promise<{ a: Quillory; dir: string }> {
  const dirs = makeDirs();
  const dir = path.join(dirs.home, "proj");
  for (const f of FILES) {
    mkdirSync(path.dirname(path.join(dir, f)), { recursive: true });
    writeFileSync(path.join(dir, f), `# ${f}\n\nText of ${f}.\n\n## Second\n`);
  }
  app = await startQuillory({ dirs, args: [dir] });
  await app.waitForBoot();
  await app.browser.$("[data-ql-file-tree]").waitForDisplayed({ timeout: 20000 });
  return { a: app, dir };
}

interface Shown {
  input: string | null;
  rows: Array<{ kind: string; text: string[]; disabled: boolean; selected: boolean }>;
  headings: string[];
  empty: string | null;
  offer: string | null;
  offerCaps: string[];
}

async function palette(a: Quillory): Promise<Shown> {
  return (await a.browser.execute(() => {
    const input = document.querySelector<HTMLInputElement>("[data-ql-palette-input]");
    const rows = [...document.querySelectorAll<HTMLElement>("[data-ql-palette-row]")].map((r) => ({
      kind: r.dataset.qlPaletteRow ?? "",
      text: [...r.querySelectorAll("span, kbd")]
        .filter((s) => s.children.length === 0)
        .map((s) => s.textContent ?? ""),
      disabled: r.getAttribute("aria-disabled") === "true",
      selected: r.getAttribute("aria-selected") === "true",
    }));
    const headings = [...document.querySelectorAll("[cmdk-group-heading]")].map((h) => h.textContent ?? "");
    return {
      input: input ? input.value : null,
      rows,
      headings,
      empty: document.querySelector("[data-ql-palette-empty]")?.textContent ?? null,
      offer: document.querySelector("[data-ql-palette-offer]")?.textContent ?? null,
      offerCaps: [...document.querySelectorAll("[data-ql-palette-offer] kbd")].map((k) => k.textContent ?? ""),
    };
  })) as Shown;
}

async function waitPalette(a: Quillory, what: string, ok: (s: Shown) => boolean): Promise<Shown> {
  let last: Shown | null = null;
  await a.browser.waitUntil(async () => ok((last = await palette(a))), {
    timeout: 10000,
    interval: 50,
    timeoutMsg: `${what}: ${JSON.stringify(last)}`,
  });
  return last!;
}

async function type(a: Quillory, text: string): Promise<void> {
  for (const ch of text) await a.browser.keys([ch]);
}

async function clearInput(a: Quillory): Promise<void> {
  await a.browser.keys(["Control", "a"]);
  await a.browser.keys(["Backspace"]);
}

const editorText = (a: Quillory) =>
  a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "") as Promise<string>;

/** The text of the editor line holding the page's selection. */
async function cursorLine(a: Quillory): Promise<string> {
  return (await a.browser.execute(() => {
    const node = document.getSelection()?.focusNode ?? null;
    const el = node instanceof Element ? node : node?.parentElement;
    return el?.closest(".cm-line")?.textContent ?? "";
  })) as string;
}

it("Ctrl+P finds the home's files by the scorer, Enter opens one, an empty query lists it as recent", { timeout: 120000 }, async () => {
  const { a } = await startOnHome();
  await a.browser.keys(["Control", "p"]);
  await waitPalette(a, "the palette", (s) => s.input === "");
  await type(a, "ideas");
  const ideas = await waitPalette(a, "three matches", (s) => s.rows.length === 3);
  expect(ideas.rows.map((r) => r.text)).toEqual([["ideas.md"], ["ideas.md", "notes"], ["old-ideas.md", "archive"]]);
  expect(ideas.rows.map((r) => r.selected)).toEqual([true, false, false]);

  await clearInput(a);
  await type(a, "nid");
  const nid = await waitPalette(a, "one match", (s) => s.rows.length === 1 && s.rows[0].text[0] === "ideas.md");
  expect(nid.rows[0].text).toEqual(["ideas.md", "notes"]);
  await a.browser.keys(["Enter"]);
  await a.browser.waitUntil(async () => (await palette(a)).input === null, { timeout: 5000 });
  await a.browser.waitUntil(async () => (await editorText(a)).includes("Text of notes/ideas.md."), { timeout: 10000 });

  await a.browser.keys(["Control", "p"]);
  const recent = await waitPalette(a, "the recent file", (s) => s.rows.length > 0);
  expect(recent.rows[0]).toMatchObject({ kind: "recent", selected: true });
  expect(recent.rows[0].text[0]).toBe("ideas.md");
  expect(recent.rows[0].text[1]).toMatch(/^~\/proj\/notes$/);

  // "@" lists the open document's headings; Enter jumps to one.
  await type(a, "@sec");
  const outline = await waitPalette(a, "the heading", (s) => s.rows.length === 1);
  expect(outline.rows[0]).toMatchObject({ kind: "heading", text: ["Second"], selected: true });
  await a.browser.keys(["Enter"]);
  await a.browser.waitUntil(async () => /Second$/.test(await cursorLine(a)), {
    timeout: 5000,
    timeoutMsg: "the cursor never reached the heading",
  });
});

it("commands: grouped under their headings, 》 as >, caps, a theme command, a disabled row", { timeout: 120000 }, async () => {
  const { a } = await startOnHome();
  await a.browser.keys(["Control", "Shift", "p"]);
  const grouped = await waitPalette(a, "the command list", (s) => s.input === ">" && s.headings.length > 0);
  expect(grouped.headings).toContain("app");
  const appRows = grouped.rows.map((r) => r.text[0]);
  expect(appRows).toContain("Quit Quillory");
  expect(appRows).toContain("What's New in This Version");
  expect(grouped.rows.every((r) => r.text.length === 1 || r.disabled)).toBe(true);

  await clearInput(a);
  await a.browser.keys(["》"]);
  await type(a, "quit");
  const quit = await waitPalette(a, "Quit Quillory", (s) => s.input === ">quit" && s.rows.length > 0);
  expect(quit.rows[0].text).toEqual(["Quit Quillory", "Ctrl", "Q"]);

  await clearInput(a);
  await type(a, ">rename");
  const rename = await waitPalette(a, "the rename row", (s) => s.rows.some((r) => r.text[0] === "Rename current file"));
  const row = rename.rows.find((r) => r.text[0] === "Rename current file")!;
  expect(row).toMatchObject({ disabled: true, text: ["Rename current file", "Requires an open tab"] });

  await clearInput(a);
  await type(a, ">theme: dark");
  await waitPalette(a, "the dark theme row", (s) => s.rows[0]?.selected === true && /dark/i.test(s.rows[0].text[0]));
  await a.browser.keys(["Enter"]);
  const settings = path.join(a.dirs.config, "com.vantor.quillory", "settings.json");
  await until(() => existsSync(settings) && /"theme":\s*"dark"/.test(readFileSync(settings, "utf8")), "theme dark in settings.json");
  await a.browser.waitUntil(
    async () => (await a.browser.execute(() => document.documentElement.classList.contains("dark"))) === true,
    { timeout: 5000, timeoutMsg: "the window did not turn dark" },
  );
});

it("typed paths and the create offer: Enter creates nothing, Shift+Enter creates and opens", { timeout: 120000 }, async () => {
  const { a, dir } = await startOnHome();
  await a.browser.keys(["Control", "p"]);
  await waitPalette(a, "the palette", (s) => s.input === "");
  await type(a, "/nonexistent/x.md");
  const missing = await waitPalette(a, "the path row", (s) => s.rows.length === 1);
  expect(missing.rows[0]).toMatchObject({ kind: "path", disabled: true, selected: false });
  expect(missing.rows[0].text).toEqual(["/nonexistent/x.md", "File does not exist"]);

  await clearInput(a);
  await type(a, "~/proj/inbox.md");
  const home = await waitPalette(a, "the existing path", (s) => s.rows[0]?.selected === true);
  expect(home.rows[0].text).toEqual(["~/proj/inbox.md", "↵"]);

  await clearInput(a);
  await type(a, "photo.png");
  expect((await waitPalette(a, "no results", (s) => s.empty !== null)).empty).toBe("No results");

  await clearInput(a);
  await type(a, "drafts/plan");
  const offer = await waitPalette(a, "the create offer", (s) => s.offer !== null);
  expect(offer.offer).toContain('Create file "drafts/plan.md"');
  expect(offer.offerCaps).toEqual(["Shift+↩"]);
  await a.browser.keys(["Enter"]);
  await new Promise((r) => setTimeout(r, 500));
  expect(existsSync(path.join(dir, "drafts", "plan.md"))).toBe(false);
  expect((await palette(a)).input).toBe("drafts/plan");
  await a.browser.keys(["Shift", "Enter"]);
  await until(() => existsSync(path.join(dir, "drafts", "plan.md")), "drafts/plan.md created");
  await a.browser.waitUntil(async () => (await palette(a)).input === null, { timeout: 5000 });
  await a.browser.waitUntil(
    async () => (await a.browser.execute(() => document.querySelector("[data-ql-root]")?.textContent ?? "")).includes("plan.md"),
    { timeout: 10000, timeoutMsg: "plan.md did not open" },
  );
});

it("Ctrl+/ lists every binding, the tab range and the fixed rows; a search keeps the order", { timeout: 120000 }, async () => {
  const { a } = await startOnHome();
  await a.browser.keys(["Control", "/"]);
  const sheet = async () =>
    (await a.browser.execute(() =>
      [...document.querySelectorAll("[data-ql-shortcut]")].map((r) => {
        const [label, keys] = [...r.children];
        return [label.textContent ?? "", [...keys.children].map((k) => k.textContent ?? "").join(" ")];
      }),
    )) as Array<[string, string]>;
  await a.browser.waitUntil(async () => (await sheet()).length > 20, { timeout: 10000, timeoutMsg: "no shortcut sheet" });
  const rows = new Map(await sheet());
  expect(rows.get("Go to tab 1–9")).toBe("Ctrl1 – Ctrl9");
  expect(rows.get("Zoom in")).toBe("Ctrl= / ShiftCtrl+");
  expect(rows.get("Open agent sidebar")).toBe("ShiftCtrlA");
  expect(rows.get("Quit Quillory")).toBe("CtrlQ");
  expect(rows.get("Full screen")).toBe("F11");
  expect(rows.get("Next tab")).toBe("Ctrl⇥ / CtrlPgDn");
  expect(rows.has("Hide")).toBe(false);
  expect(
    await a.browser.execute(() => [...document.querySelectorAll("[data-ql-shortcut-group] h3")].map((h) => h.textContent)),
  ).toEqual(["Navigation", "Editing", "File", "View", "App"]);
  await type(a, "zm");
  await a.browser.waitUntil(async () => (await sheet()).length < 10, { timeout: 5000 });
  const kept = (await sheet()).map(([l]) => l);
  expect(kept.filter((l) => /zoom/i.test(l))).toEqual(["Zoom in", "Zoom out", "Reset zoom"]);
  await a.browser.keys(["Escape"]);
  await a.browser.waitUntil(async () => (await sheet()).length === 0, { timeout: 5000, timeoutMsg: "Escape left the sheet open" });
});
