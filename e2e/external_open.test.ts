import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { makeDirs, startQuillory, until, type Dirs, type InvokeOutcome, type Quillory } from "./harness";
import { registerUrlHandler } from "./urlHandler";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

const registerHandler = (dirs: Dirs, types = "x-scheme-handler/zzz") => registerUrlHandler(dirs, types);

const xdotool = (...args: string[]) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();

// The program's dialog window with this title, once it is shown.
async function dialogWindow(title: string): Promise<string> {
  let id = "";
  await until(() => {
    try {
      id = xdotool("search", "--onlyvisible", "--name", `^${title.replace(/[?.]/g, "\\$&")}$`).split("\n")[0];
    } catch {
      id = "";
    }
    return id !== "";
  }, `a window titled ${title}`);
  return id;
}

function startOpening(a: Quillory, url: string): Promise<InvokeOutcome> {
  return a.invoke("open_external", { url });
}

describe("opening a link for another application", () => {
  it("asks first; closing the question opens nothing, Open link hands the link over", async () => {
    const dirs = makeDirs();
    const log = registerHandler(dirs);
    app = await startQuillory({ dirs });
    await app.waitForBoot();

    const closed = startOpening(app, "zzz:abc");
    const first = await dialogWindow("Stay in Quillory?");
    xdotool("windowactivate", "--sync", first);
    xdotool("key", "alt+F4");
    expect(await closed).toEqual({ ok: { outcome: "cancelled" } });

    const opened = startOpening(app, " zzz:abc\n");
    const second = await dialogWindow("Stay in Quillory?");
    xdotool("windowactivate", "--sync", second);
    // Stay is the default; the next button is Open link.
    xdotool("key", "Tab", "space");
    expect(await opened).toEqual({ ok: { outcome: "opened" } });
    await until(() => existsSync(log), "the handler ran");
    expect(readFileSync(log, "utf8")).toBe("zzz:abc\n");
  });

  it("asks in Japanese with LANGUAGE=ja, and Stay answers cancelled", async () => {
    const dirs = makeDirs();
    const log = registerHandler(dirs);
    app = await startQuillory({ dirs, env: { LANGUAGE: "ja" } });
    await app.waitForBoot();
    const stay = startOpening(app, "zzz:abc");
    const id = await dialogWindow("Quillory にとどまりますか?");
    xdotool("windowactivate", "--sync", id);
    xdotool("key", "Return");
    expect(await stay).toEqual({ ok: { outcome: "cancelled" } });
    expect(existsSync(log)).toBe(false);
  });
});

describe("several questions at once", () => {
  it("each waits for its own answer", async () => {
    const dirs = makeDirs();
    const log = registerHandler(dirs);
    app = await startQuillory({ dirs });
    await app.waitForBoot();
    const shown = () => {
      try {
        return xdotool("search", "--onlyvisible", "--name", "^Stay in Quillory\\?$").split("\n").filter(Boolean);
      } catch {
        return [];
      }
    };
    const a = startOpening(app, "zzz:first");
    const first = await dialogWindow("Stay in Quillory?");
    const b = startOpening(app, "zzz:second");
    await until(() => shown().length === 2, "two questions on screen");
    const second = shown().find((id) => id !== first) ?? "";
    xdotool("windowactivate", "--sync", second);
    xdotool("key", "Tab", "space");
    expect(await b).toEqual({ ok: { outcome: "opened" } });
    xdotool("windowactivate", "--sync", first);
    xdotool("key", "alt+F4");
    expect(await a).toEqual({ ok: { outcome: "cancelled" } });
    await until(() => existsSync(log), "the handler ran");
    expect(readFileSync(log, "utf8")).toBe("zzz:second\n");
  });
});

describe("a question whose window goes", () => {
  it("goes with window main and opens nothing", async () => {
    const dirs = makeDirs();
    const log = registerHandler(dirs);
    app = await startQuillory({ dirs });
    await app.waitForBoot();
    void startOpening(app, "zzz:abc").catch(() => undefined);
    await dialogWindow("Stay in Quillory?");
    await app.closeWindow();
    const gone = () => {
      try {
        return xdotool("search", "--onlyvisible", "--name", "^Stay in Quillory\\?$") === "";
      } catch {
        return true;
      }
    };
    await until(gone, "the question went with its window");
    await new Promise((r) => setTimeout(r, 500));
    expect(existsSync(log)).toBe(false);
  });
});

describe("revealing a file", () => {
  it("opens its folder when no file manager answers on the bus, and refuses a missing file", async () => {
    const dirs = makeDirs();
    const log = registerHandler(dirs, "inode/directory");
    const folder = path.join(dirs.home, "notes dir");
    mkdirSync(folder);
    writeFileSync(path.join(folder, "a b.md"), "# a\n");
    app = await startQuillory({ dirs });
    await app.waitForBoot();
    expect(await app.invoke("reveal_in_file_manager", { path: path.join(folder, "a b.md") })).toEqual({ ok: null });
    await until(() => existsSync(log), "the folder's handler ran");
    expect(readFileSync(log, "utf8")).toBe(folder + "\n");
    const missing = path.join(folder, "gone.md");
    expect(await app.invoke("reveal_in_file_manager", { path: missing })).toEqual({
      err: { code: "REVEAL_FAILED", params: { detail: "No such file or directory (os error 2)", path: missing } },
    });
  });
});
