import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { shownText, startOnNote } from "./documentWindow";
import { programPids, until, type Quillory } from "./harness";

let app: Quillory | undefined;
let source: ChildProcess | undefined;
afterEach(async () => {
  source?.kill();
  source = undefined;
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const xdotool = (...args: string[]) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

// The other program: a GTK drag source built from its C file once per run.
const sourceBin = path.join(process.env.TMPDIR ?? "/tmp", `quillory-drag-source-${process.pid}`);
beforeAll(() => {
  const c = fileURLToPath(new URL("./drag_source.c", import.meta.url));
  const flags = execFileSync("pkg-config", ["--cflags", "--libs", "gtk+-3.0"], { encoding: "utf8" }).trim().split(/\s+/);
  execFileSync("gcc", ["-o", sourceBin, c, ...flags]);
});

const openOn = (files: Record<string, string>, open: string) => startOnNote(files, open, (a) => (app = a));
const editorText = () => shownText(app!);

/** The page point near the right end of the editor line holding the text. */
const pointAtLineEnd = (text: string) =>
  app!.browser.execute((t: string) => {
    const line = [...document.querySelectorAll(".cm-line")].find((l) => l.textContent === t)!;
    const r = line.getBoundingClientRect();
    return { x: Math.round(r.right - 4), y: Math.round(r.top + r.height / 2) };
  }, text) as Promise<{ x: number; y: number }>;

function mainWindow(home: string): string {
  const [pid] = programPids(home);
  const ids = xdotool("search", "--onlyvisible", "--pid", String(pid)).split("\n").filter(Boolean);
  return ids[ids.length - 1];
}

/** Drags the URIs from another program's window and lets go at the page point of window `main`. */
async function dropFromOutside(a: Quillory, uris: string[], at: { x: number; y: number }) {
  source = spawn(sourceBin, ["1100", "860", ...uris], { stdio: ["ignore", "pipe", "ignore"] });
  await new Promise<void>((resolve, reject) => {
    source!.stdout!.on("data", (d: Buffer) => d.toString().includes("ready") && resolve());
    source!.on("exit", () => reject(new Error("the drag source ended before it showed")));
  });
  await sleep(300);
  const from = xdotool("search", "--onlyvisible", "--name", "^drag source$").split("\n")[0];
  const main = mainWindow(a.dirs.home);
  xdotool("mousemove", "--window", from, "60", "60");
  await sleep(200);
  xdotool("mousedown", "1");
  await sleep(150);
  for (const d of [8, 16, 30]) {
    xdotool("mousemove", "--window", from, String(60 - d), String(60 - d));
    await sleep(80);
  }
  for (const d of [40, 20, 8, 0]) {
    xdotool("mousemove", "--window", main, String(at.x + d), String(at.y));
    await sleep(120);
  }
  await sleep(300);
  xdotool("mouseup", "1");
}

const saved = (dir: string) => {
  const folder = path.join(dir, "attachments");
  return existsSync(folder) ? readdirSync(folder).filter((n) => !n.startsWith(".")) : [];
};

const onDisk = (dir: string) => readFileSync(path.join(dir, "a.md"), "utf8");

describe("files dropped from another program", () => {
  it("a picture becomes an attachment linked at the drop point", async () => {
    const { a, dir } = await openOn({ "a.md": "# Title\n\nfirst line\n\nlast line\n" }, "a.md");
    const png = path.join(a.dirs.root, "red dot (1).png");
    execFileSync("convert", ["-size", "4x3", "xc:red", png]);
    await dropFromOutside(a, [pathToFileURL(png).href], await pointAtLineEnd("first line"));
    await until(() => saved(dir).length > 0, "the attachment file", 10000);
    const [name] = saved(dir);
    expect(name).toMatch(/^img-[0-9a-f]{16}\.png$/);
    expect(readFileSync(path.join(dir, "attachments", name)).equals(readFileSync(png))).toBe(true);
    // The live mode draws the link as its picture, so the text is read where it is saved.
    await until(() => onDisk(dir).includes("!["), "the link saved", 8000);
    expect(onDisk(dir)).toBe(`# Title\n\nfirst line![](attachments/${name})\n\nlast line\n`);
  });

  it("of a folder, a pipe, a missing file, a web URL, a file on another host and a picture, only the picture reaches the page", async () => {
    const { a, dir } = await openOn({ "a.md": "one\n" }, "a.md");
    const png = path.join(a.dirs.root, "p.png");
    execFileSync("convert", ["-size", "2x2", "xc:blue", png]);
    const folder = path.join(a.dirs.root, "folder");
    mkdirSync(folder);
    const fifo = path.join(a.dirs.root, "pipe");
    execFileSync("mkfifo", [fifo]);
    const uris = [
      ...[folder, fifo, path.join(a.dirs.root, "missing.png")].map((p) => pathToFileURL(p).href),
      "http://localhost/p.png",
      `file://elsewhere${png}`,
      pathToFileURL(png).href,
    ];
    await dropFromOutside(a, uris, await pointAtLineEnd("one"));
    await until(() => saved(dir).length > 0, "the attachment file", 10000);
    await until(() => onDisk(dir).includes("!["), "the link saved", 8000);
    expect(saved(dir)).toHaveLength(1);
    expect(onDisk(dir)).toBe(`one![](attachments/${saved(dir)[0]})\n`);
  });

  it("a Markdown file is left to the editor, which inserts its text at the drop point", async () => {
    const { a, dir } = await openOn({ "a.md": "one\n\ntwo\n" }, "a.md");
    const other = path.join(a.dirs.root, "other note.md");
    writeFileSync(other, " and more");
    await dropFromOutside(a, [pathToFileURL(other).href], await pointAtLineEnd("one"));
    await a.browser.waitUntil(async () => (await editorText()).includes("more"), { timeout: 8000, timeoutMsg: "no text" });
    expect(await editorText()).toBe("one and more\n\ntwo\n");
    await until(() => onDisk(dir) === "one and more\n\ntwo\n", "the text saved", 8000);
  });
});
