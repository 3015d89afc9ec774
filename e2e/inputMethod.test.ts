// The input method in the locales where GTK would pick XIM by itself: with no input method
// framework in the session the window keeps painting and takes typed text; with IBus running on
// the session bus, text typed through it reaches the editor.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { mainWindowIds, makeDirs, startQuillory, until, waitForValue, type Quillory } from "./harness";

const xdotool = (...args: string[]) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 10000 }).trim();

// The locales of the test's own, compiled from the system's sources (Debian `locales`).
let locales = "";
beforeAll(() => {
  locales = mkdtempSync(path.join(os.tmpdir(), "quillory-locales-"));
  for (const l of ["ja_JP", "zh_CN"]) execFileSync("localedef", ["-i", l, "-f", "UTF-8", path.join(locales, `${l}.UTF-8`)]);
}, 60000);
afterAll(() => rmSync(locales, { recursive: true, force: true }));

let app: Quillory | null = null;
let ibus: ChildProcess | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
  if (ibus) {
    const done = new Promise((r) => ibus!.once("exit", r));
    ibus.kill("SIGTERM");
    await done;
    ibus = null;
  }
});

/** The session as a user of the locale has it: no GTK_IM_MODULE, no XMODIFIERS. */
function localeEnv(locale: string): Record<string, string> {
  const env: Record<string, string> = { LOCPATH: locales, LANG: locale, LC_ALL: "", LANGUAGE: "" };
  delete process.env.GTK_IM_MODULE;
  delete process.env.XMODIFIERS;
  return env;
}

/** The window's pixels as X has them (not the web view's own snapshot). */
function windowShot(id: string): Buffer {
  return execFileSync("import", ["-window", id, "rgb:-"], { maxBuffer: 64 * 1024 * 1024, timeout: 10000 });
}

const editorText = (a: Quillory) => a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "");

/** Types on the X keyboard into the editor of window `main`; the window must paint what was typed. */
async function typeAndSee(a: Quillory, text: string, expected: string): Promise<void> {
  await waitForValue("the note shown", () => editorText(a), (t) => t.includes("Title"), 20000);
  const [main] = mainWindowIds(a.dirs.home);
  xdotool("windowactivate", "--sync", main);
  await a.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement | null)?.focus());
  const before = windowShot(main);
  xdotool("type", "--delay", "40", text);
  await waitForValue("the typed text in the editor", () => editorText(a), (t) => t.includes(expected));
  await until(() => !windowShot(main).equals(before), "the window painted the typed text");
}

async function startIn(locale: string, extra: Record<string, string> = {}): Promise<Quillory> {
  const dirs = makeDirs();
  writeFileSync(path.join(dirs.home, "n.md"), "# Title\n");
  const a = (app = await startQuillory({ dirs, args: [path.join(dirs.home, "n.md")], env: { ...localeEnv(locale), ...extra } }));
  await a.waitForBoot();
  return a;
}

describe("input methods", () => {
  it.each(["ja_JP.UTF-8", "zh_CN.UTF-8"])("in %s with no input method framework the window keeps painting and takes typed text", async (locale) => {
    const a = await startIn(locale);
    await typeAndSee(a, "typed here", "typed here");
  });

  const hasIbus = existsSync("/usr/bin/ibus-daemon");
  it.skipIf(!hasIbus)("with IBus on the session bus, text typed through it reaches the editor", async () => {
    const home = makeDirs();
    ibus = spawn("ibus-daemon", ["--replace", "--panel=disable", "--config=default"], {
      env: { ...process.env, HOME: home.home, XDG_CONFIG_HOME: home.config, XDG_CACHE_HOME: home.cache },
      stdio: "ignore",
    });
    await until(() => {
      try {
        return execFileSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
          "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.IBus"], { encoding: "utf8" }).includes("true");
      } catch {
        return false;
      }
    }, "IBus on the session bus");
    const a = await startIn("ja_JP.UTF-8");
    await typeAndSee(a, "via ibus", "via ibus");
    rmSync(home.root, { recursive: true, force: true });
  });
});
if (!existsSync("/usr/bin/ibus-daemon")) console.warn("[e2e] ibus-daemon is not installed (Debian ibus): the IBus case is skipped");
