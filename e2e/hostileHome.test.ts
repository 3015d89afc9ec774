// Hostile homes in the real window: FIFOs where git keeps its files, an ignore file of many "**/"
// over a deep folder, and names that hide or disguise themselves or are not UTF-8. The page
// answers throughout, the tree lists what is there, and each odd name reads as itself.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { shownText } from "./documentWindow";
import { logFile, makeDirs, startQuillory, until, waitForValue, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// A page held by a hung call answers nothing; one that is only busy answers within this.
const ANSWER_BOUND_MS = 10000;

/** Asks the page a trivial script every quarter second until ended; answers the times it did not answer. */
function keepAsking(a: Quillory) {
  let done = false;
  const missed: string[] = [];
  const loop = (async () => {
    while (!done) {
      const answer = await Promise.race([a.browser.execute(() => 1 + 1), sleep(ANSWER_BOUND_MS).then(() => "none")]);
      if (answer !== 2) missed.push(`no answer at ${new Date().toISOString()}`);
      await sleep(250);
    }
  })();
  return {
    async end() {
      done = true;
      await loop;
      return missed;
    },
  };
}

const rowSelector = (p: string) => `[data-ql-tree-row="${p.replace(/\\/g, "\\\\").replace(/"/g, '\\"').replace(/\n/g, "\\a ").replace(/\0/g, "\\0 ")}"]`;
const rowTexts = (a: Quillory) =>
  a.browser.execute(() => [...document.querySelectorAll("[data-ql-tree-row]")].map((n) => n.textContent ?? "")) as Promise<string[]>;
const noticeTexts = (a: Quillory) =>
  a.browser.execute(() => [...document.querySelectorAll("[data-ql-banner=toast]")].map((n) => n.textContent ?? "")) as Promise<string[]>;

async function openOn(dir: string, setup: (home: string) => void, settings?: object): Promise<Quillory> {
  const dirs = makeDirs();
  setup(dirs.home);
  if (settings) {
    mkdirSync(path.join(dirs.config, "com.vantor.quillory"), { recursive: true });
    writeFileSync(path.join(dirs.config, "com.vantor.quillory", "settings.json"), JSON.stringify(settings));
  }
  const a = await startQuillory({ dirs, args: [path.join(dirs.home, dir)] });
  app = a;
  await a.waitForBoot();
  await a.browser.$("[data-ql-file-tree]").waitForDisplayed({ timeout: 20000 });
  return a;
}

async function expand(a: Quillory, dir: string) {
  const row = await a.browser.$(rowSelector(dir));
  await row.waitForExist({ timeout: 20000 });
  if ((await row.getAttribute("aria-expanded")) !== "true") await row.click();
}

it("FIFOs where git keeps its exclude file, configuration and common folder: the tree lists, each is logged once", { timeout: 120000 }, async () => {
  let notes = "";
  const fifos = ["info/exclude", "config", "commondir"];
  const a = await openOn("notes", (home) => {
    notes = path.join(home, "notes");
    mkdirSync(path.join(notes, "sub"), { recursive: true });
    execFileSync("git", ["init", "-q", notes]);
    writeFileSync(path.join(notes, "a.md"), "alpha\n");
    writeFileSync(path.join(notes, "sub", "b.md"), "beta\n");
    for (const f of fifos) {
      execFileSync("rm", ["-f", path.join(notes, ".git", f)]);
      execFileSync("mkfifo", [path.join(notes, ".git", f)]);
    }
  });
  const asking = keepAsking(a);
  await (await a.browser.$(rowSelector(path.join(notes, "a.md")))).waitForExist({ timeout: 20000 });
  for (let i = 0; i < 3; i++) {
    await a.browser.execute(() => void (window as unknown as { __qlAutomation: { runCommand(i: string): Promise<boolean> } }).__qlAutomation.runCommand("workspace.refreshTree"));
    await expand(a, path.join(notes, "sub"));
    await (await a.browser.$(rowSelector(path.join(notes, "sub", "b.md")))).waitForExist({ timeout: 20000 });
  }
  const files = await a.invoke("home_files", { root: notes });
  expect(files).toMatchObject({ ok: { files: ["a.md", "sub/b.md"], truncated: false } });
  expect(await asking.end()).toEqual([]);
  for (const f of fifos) {
    const line = `skipped ${path.join(notes, ".git", f)}: not a regular file`;
    await until(() => logFile(a).includes(line), `the log line for ${f}`);
    expect(logFile(a).split(line).length - 1).toBe(1);
  }
});

it("an ignore file of sixteen \"**/\" and a folder 24 deep: the file list is whole and the deep folder expands", { timeout: 180000 }, async () => {
  let notes = "";
  const chain = Array.from({ length: 24 }, (_, i) => `d${i + 1}`);
  const a = await openOn("notes", (home) => {
    notes = path.join(home, "notes");
    const deep = path.join(notes, ...chain);
    mkdirSync(deep, { recursive: true });
    execFileSync("git", ["init", "-q", notes]);
    writeFileSync(path.join(notes, ".gitignore"), "**/".repeat(16) + "z.md\n");
    for (const at of [notes, deep]) for (const n of ["y.md", "z.md"]) writeFileSync(path.join(at, n), n + "\n");
  });
  const asking = keepAsking(a);
  const files = await a.invoke("home_files", { root: notes });
  expect(files).toMatchObject({ ok: { files: [[...chain, "y.md"].join("/"), "y.md"], truncated: false } });
  for (let i = 1; i <= chain.length; i++) await expand(a, path.join(notes, ...chain.slice(0, i)));
  const deepY = path.join(notes, ...chain, "y.md");
  await (await a.browser.$(rowSelector(deepY))).waitForExist({ timeout: 20000 });
  expect(await a.browser.$(rowSelector(path.join(notes, ...chain, "z.md"))).isExisting()).toBe(false);
  expect(await asking.end()).toEqual([]);
});

for (const theme of ["light", "dark"]) {
  it(`names that hide or turn their text, break the line or are not UTF-8 read as themselves (${theme})`, { timeout: 120000 }, async () => {
    let notes = "";
    const names = { rlo: "photo\u202Egnp.md", line: "two\nlines.md", tab: "tab\tname.md", bell: "bell\u0007.md", zw: "zero\u200Bwidth.md" };
    const a = await openOn(
      "notes",
      (home) => {
        notes = path.join(home, "notes");
        mkdirSync(notes, { recursive: true });
        writeFileSync(path.join(notes, "a.md"), "alpha\n");
        for (const n of Object.values(names)) writeFileSync(path.join(notes, n), `${n}\n`);
        writeFileSync(Buffer.concat([Buffer.from(path.join(notes, "caf")), Buffer.from([0xe9]), Buffer.from(".md")]), "latin\n");
        mkdirSync(Buffer.concat([Buffer.from(path.join(notes, "dir")), Buffer.from([0xff])]));
        writeFileSync(path.join(notes, "caf\uFFFD.md"), "twin\n");
      },
      { theme },
    );
    const asking = keepAsking(a);
    const texts = await waitForValue("every row", () => rowTexts(a), (t) => t.length === 9);
    expect(texts).toEqual(
      expect.arrayContaining(["photo\\u202Egnp.md", "two\\nlines.md", "tab\\tname.md", "bell\\u0007.md", "zero\\u200Bwidth.md", "caf\\xE9.md", "dir\\xFF", "caf\uFFFD.md", "a.md"]),
    );
    const shots = path.join(process.env.E2E_SHOTS ?? "/tmp", "tree-names");
    mkdirSync(shots, { recursive: true });
    await a.browser.saveScreenshot(path.join(shots, `odd-names-${theme}.png`));

    // The disguised name opens as its own file: the path the page holds is exact.
    await (await a.browser.$(rowSelector(path.join(notes, names.rlo)))).click();
    await waitForValue("the disguised file in the editor", () => shownText(a), (t) => t === `${names.rlo}\n`);
    await (await a.browser.$(rowSelector(path.join(notes, names.line)))).click();
    await waitForValue("the two-line name in the editor", () => shownText(a), (t) => t === `${names.line}\n`);

    // The name that is not UTF-8 is refused with the plain notice, and nothing else opens.
    const before = readdirSync(notes).length;
    await (await a.browser.$(`[data-ql-tree-not-utf8][data-ql-tree-file]`)).click();
    await waitForValue("the notice", () => noticeTexts(a), (ts) =>
      ts.some((t) => t.includes(`Can't open ${notes}/caf\\xE9.md: file names that are not valid UTF-8 are not supported`)),
    );
    await (await a.browser.$(`[data-ql-tree-not-utf8][data-ql-tree-dir]`)).click();
    await waitForValue("the folder's notice", () => noticeTexts(a), (ts) => ts.some((t) => t.includes(`Can't open ${notes}/dir\\xFF:`)));
    expect(await shownText(a)).toBe(`${names.line}\n`);
    expect(readdirSync(notes).length).toBe(before);
    expect(await asking.end()).toEqual([]);
  });
}
