// Other programs changing the open document where the watch used to miss them: through a link,
// after its folder was removed and made again, and while they keep the file open.
import { execFileSync, spawn } from "node:child_process";
import { lstatSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { shownText } from "./documentWindow";
import { startQuillory, until, waitForValue, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

// Starts the program on the path `setup` lays out in its home and answers.
async function startOn(setup: (home: string) => string): Promise<{ a: Quillory; open: string }> {
  const first = await startQuillory();
  app = first;
  const open = setup(first.dirs.home);
  await first.stop();
  const a = await first.restart({ args: [open] });
  app = a;
  await a.waitForBoot();
  await waitForValue("the document in the editor", () => shownText(a), (t) => t !== "", 15000);
  return { a, open };
}

const outside = (script: string, cwd: string) => execFileSync("sh", ["-c", script], { cwd });
const editorShows = (a: Quillory, text: string, what: string) =>
  waitForValue(what, () => shownText(a), (t) => t === text, 8000);

async function typeAtEnd(a: Quillory, text: string) {
  await a.browser.$(".cm-content").click();
  await a.browser.keys(["Control", "End"]);
  for (const c of text) await a.browser.keys([c]);
}

it("a document opened through a link sees outside edits of the file it names and keeps them when saving", { timeout: 120000 }, async () => {
  const { a, open } = await startOn((home) => {
    mkdirSync(path.join(home, "real"));
    mkdirSync(path.join(home, "notes"));
    writeFileSync(path.join(home, "real", "a.md"), "first paragraph\n\nsecond paragraph\n");
    symlinkSync(path.join(home, "real", "a.md"), path.join(home, "notes", "a.md"));
    return path.join(home, "notes", "a.md");
  });
  const target = path.join(a.dirs.home, "real", "a.md");
  await typeAtEnd(a, " mine");
  outside("sed -i s/first/FIRST/ real/a.md", a.dirs.home);
  const both = "FIRST paragraph\n\nsecond paragraph\n mine";
  await editorShows(a, both, "the outside edit merged");
  await until(() => readFileSync(target, "utf8") === both, "both edits in the file", 8000);
  expect(lstatSync(open).isSymbolicLink()).toBe(true);
  // A clean document reloads what the link's file holds.
  outside("printf 'third\\n' >> real/a.md", a.dirs.home);
  await editorShows(a, both + "third\n", "the appended line");
});

it("a document whose folder is removed and made again is watched again: no outside line is lost", { timeout: 120000 }, async () => {
  const { a, open } = await startOn((home) => {
    mkdirSync(path.join(home, "notes"));
    writeFileSync(path.join(home, "notes", "a.md"), "old\n");
    return path.join(home, "notes", "a.md");
  });
  outside("rm -rf notes && sleep 0.5 && mkdir notes && printf 'new one\\n' > notes/a.md", a.dirs.home);
  await editorShows(a, "new one\n", "the file made again");
  outside("printf 'new two\\n' >> notes/a.md", a.dirs.home);
  await editorShows(a, "new one\nnew two\n", "a line added after");
  await typeAtEnd(a, "mine");
  await until(() => readFileSync(open, "utf8") === "new one\nnew two\nmine", "the typing saved with every outside line", 8000);
});

it("a writer that keeps the file open is seen before it closes it, and every line it writes stays", { timeout: 120000 }, async () => {
  const { a, open } = await startOn((home) => {
    mkdirSync(path.join(home, "notes"));
    writeFileSync(path.join(home, "notes", "a.md"), "head\n");
    return path.join(home, "notes", "a.md");
  });
  const writer = spawn("sh", ["-c", "exec 3>>notes/a.md; printf 'one\\n' >&3; sleep 4; printf 'two\\n' >&3; exec 3>&-"], {
    cwd: a.dirs.home,
    stdio: "ignore",
  });
  const ended = new Promise<void>((resolve) => writer.once("exit", () => resolve()));
  let closed = false;
  void ended.then(() => (closed = true));
  await editorShows(a, "head\none\n", "the first line while the writer holds the file");
  expect(closed).toBe(false);
  await ended;
  await editorShows(a, "head\none\ntwo\n", "the line written before the close");
  await typeAtEnd(a, "mine");
  await until(() => readFileSync(open, "utf8") === "head\none\ntwo\nmine", "the typing saved after both lines", 8000);
});

it("bytes the program saved earlier, written back by other programs after another change, reach the editor", { timeout: 120000 }, async () => {
  const { a, open } = await startOn((home) => {
    mkdirSync(path.join(home, "notes"));
    writeFileSync(path.join(home, "notes", "a.md"), "draft\n");
    return path.join(home, "notes", "a.md");
  });
  await typeAtEnd(a, "mine");
  const saved = "draft\nmine";
  await until(() => readFileSync(open, "utf8") === saved, "the typing saved", 8000);
  outside("cp notes/a.md backup.md", a.dirs.home);
  outside("printf 'theirs\\n' > notes/a.md", a.dirs.home);
  await editorShows(a, "theirs\n", "the other program's text");
  // The backup holds exactly what the program wrote: it is not the program's echo now.
  outside("cp backup.md notes/a.md", a.dirs.home);
  await editorShows(a, saved, "the backup copied back");
  outside("sed -i s/mine/theirs/ notes/a.md", a.dirs.home);
  await editorShows(a, "draft\ntheirs", "the edit by sed");
  outside("sed s/theirs/mine/ notes/a.md > notes/.a.tmp && mv notes/.a.tmp notes/a.md", a.dirs.home);
  await editorShows(a, saved, "the text put back by sed and mv");
  expect(readFileSync(open, "utf8")).toBe(saved);
});
