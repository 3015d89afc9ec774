import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { logFile, startQuillory, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

/** The log records: the log file's, and the same records on the program's standard output. */
function logText(a: Quillory): string {
  return logFile(a) + "\n" + a.output();
}

async function waitForLog(a: Quillory, pattern: RegExp, timeoutMs = 15000): Promise<string> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const text = logText(a);
    if (pattern.test(text)) return text;
    if (Date.now() > deadline) throw new Error("log never matched " + pattern + "\n" + text.slice(-3000));
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Perceived lightness in percent of a computed colour (lab, oklch or rgb form). */
function lightness(colour: string): number {
  const lab = colour.match(/^(?:ok)?l(?:ab|ch)\(([\d.]+)%?/);
  if (lab) return Number(lab[1]) * (Number(lab[1]) <= 1 && !colour.includes("%") ? 100 : 1);
  const rgb = colour.match(/^rgba?\((\d+), (\d+), (\d+)/);
  if (rgb) return ((Number(rgb[1]) + Number(rgb[2]) + Number(rgb[3])) / 3 / 255) * 100;
  throw new Error("unknown colour form " + colour);
}

describe("the page's boot in the real window", () => {
  it("sends a cold start-up trace to the log, and a hot one after a reload", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    const cold = await waitForLog(app, /\]\[perf\]\[INFO\] \[perf\.startup\] \(ms since process start\) /);
    expect(cold).toMatch(/\]\[perf\]\[INFO\] \[perf\.startup\] COLD — webview navigation began \d+ ms after process start\n/);
    const list = cold.match(/\[perf\.startup\] \(ms since process start\) (.*)\n/)![1];
    const names = list.split(" ").map((e) => e.split("=")[0]);
    // "editor-ready" follows once the start-up routing has put a document in the editor.
    expect(names.slice(0, 4)).toEqual(["main-start", "react-render-called", "app-mounted", "content-visible"]);
    expect(names.slice(4)).toEqual(names.length > 4 ? ["editor-ready"] : []);
    const times = list.split(" ").map((e) => Number(e.split("=")[1]));
    expect(times).toEqual([...times].sort((x, y) => x - y));

    await app.browser.refresh();
    await app.waitForBoot();
    const hot = await waitForLog(app, /\[perf\.startup\] HOT \(resident reopen\) — reopen→content-visible \d+ ms\n/);
    expect(hot).toMatch(/\[perf\.startup\] \(ms since reopen \(webview nav\)\) main-start=\d+ /);
  });

  it("paints the first frame dark when the dark theme is remembered", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    await app.browser.execute(() => localStorage.setItem("ql.theme.effective", "dark"));
    // The window follows the setting once the page is up: the setting says dark too.
    expect(await app.invoke("patch_settings", { patch: { theme: "dark" } })).toHaveProperty("ok");
    app = await app.restart();
    await app.waitForBoot();
    // The served page sets the class in an inline script that stands before the module and the style sheet.
    const page = (await app.browser.executeAsync((done: (t: string) => void) => {
      fetch("/index.html").then((r) => r.text().then(done), () => done(""));
    })) as string;
    const at = (s: string) => page.indexOf(s);
    expect(at("ql.theme.effective")).toBeGreaterThan(0);
    expect(at("ql.theme.effective")).toBeLessThan(at('type="module"'));
    expect(at("ql.theme.effective")).toBeLessThan(at('rel="stylesheet"'));
    const look = (await app.browser.execute(() => ({
      dark: document.documentElement.classList.contains("dark"),
      ground: getComputedStyle(document.body).backgroundColor,
    }))) as { dark: boolean; ground: string };
    expect(look.dark).toBe(true);
    expect(lightness(look.ground)).toBeLessThan(30);
  });
});

describe("native failures in the page", () => {
  it("shows a failing command's error as its notice in the UI language, here Japanese", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    expect(await app.invoke("patch_settings", { patch: { language: "ja" } })).toHaveProperty("ok");
    app = await app.restart();
    await app.waitForBoot();
    const missing = path.join(app.dirs.home, "gone", "notes.md");
    const answer = (await app.browser.executeAsync((p: string, done: (r: unknown) => void) => {
      const q = (window as unknown as {
        __qlAutomation: { call(c: string, a: unknown, o: unknown): Promise<unknown> };
      }).__qlAutomation;
      q.call("read_file", { path: p }, { onError: "notify" }).then(done, (e) => done({ rejected: String(e) }));
    }, missing)) as unknown;
    // Under "notify" the call answers null and the failure becomes a notice.
    expect(answer).toBeNull();
    const notices = await app.browser.$("[data-ql-notices]");
    await notices.waitForExist({ timeout: 5000 });
    const text = await notices.getText();
    expect(text).toMatch(new RegExp("^" + missing.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&") + " の読み込みに失敗しました"));
    expect(text).toContain("(os error 2)");
  });
});
