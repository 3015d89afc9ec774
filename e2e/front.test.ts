import { readFileSync } from "node:fs";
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
    // The served page sets the class in an inline script that stands before the style sheet and
    // the first-note script, which loads the module.
    const page = (await app.browser.executeAsync((done: (t: string) => void) => {
      fetch("/index.html").then((r) => r.text().then(done), () => done(""));
    })) as string;
    const at = (s: string) => page.indexOf(s);
    expect(at("ql.theme.effective")).toBeGreaterThan(0);
    expect(at("ql.theme.effective")).toBeLessThan(at("exports.startPage(window,"));
    expect(at("ql.theme.effective")).toBeLessThan(at('rel="stylesheet"'));
    const look = (await app.browser.execute(() => ({
      dark: document.documentElement.classList.contains("dark"),
      ground: getComputedStyle(document.body).backgroundColor,
    }))) as { dark: boolean; ground: string };
    expect(look.dark).toBe(true);
    expect(lightness(look.ground)).toBeLessThan(30);
  });
});

// The font lists as the page's source writes them.
function writtenStacks(): Record<string, string> {
  const html = readFileSync(path.join(__dirname, "..", "index.html"), "utf8");
  const block = /<style id="ql-font-stacks">([\s\S]*?)<\/style>/.exec(html)![1]!;
  return Object.fromEntries([...block.matchAll(/(--ql-font-[a-z]+):\s*([^;}]+)/g)].map((m) => [m[1], m[2]!.trim()]));
}
const familyOf = (entry: string) => entry.trim().replace(/^(['"])(.*)\1$/, "$2");
const GENERIC = new Set(["serif", "sans-serif", "monospace", "system-ui", "ui-serif", "ui-sans-serif", "ui-monospace", "ui-rounded", "emoji", "math", "fangsong", "cursive", "fantasy"]);

describe("the font lists in the real window", () => {
  it("keep only the families this machine has, and draw every kind of text in the fonts the whole lists draw", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    const written = writtenStacks();
    expect(Object.keys(written).sort()).toEqual(["--ql-font-code", "--ql-font-mono", "--ql-font-sans", "--ql-font-text"]);
    const served = (await app.browser.execute((names: string[]) => {
      const cs = getComputedStyle(document.documentElement);
      return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()]));
    }, Object.keys(written))) as Record<string, string>;
    const dropped: string[] = [];
    for (const [name, list] of Object.entries(written)) {
      const all = list.split(",").map(familyOf);
      const kept = served[name]!.split(",").map(familyOf);
      // A sub-list in the written order, the generic families all in it.
      expect(all.filter((f) => kept.includes(f)), name).toEqual(kept);
      for (const f of all) if (GENERIC.has(f)) expect(kept, name).toContain(f);
      dropped.push(...all.filter((f) => !kept.includes(f)));
    }
    expect(dropped).toContain("-apple-system");
    // Each name left out is one the engine finds nothing for: before a generic family, it draws that family.
    const skipped = (await app.browser.execute((names: string[]) => {
      const width = (font: string) => {
        const span = document.createElement("span");
        span.style.cssText = "position:absolute;visibility:hidden;white-space:nowrap";
        span.style.font = `16px ${font}`;
        span.textContent = "Hamburgefonstiv Wwm 0123";
        document.body.append(span);
        const w = span.getBoundingClientRect().width;
        span.remove();
        return w;
      };
      return names.filter((n) => ["serif", "monospace"].some((g) => width(`"${n}", ${g}`) !== width(g)));
    }, dropped)) as string[];
    expect(skipped).toEqual([]);
    // The same widths, kind by kind, from the trimmed lists and from the whole ones.
    const kinds = ["400 16px", "700 16px", "italic 400 16px", "italic 700 16px", "700 28.8px", "700 24px", "400 14.4px"];
    const widths = (await app.browser.execute(
      (stacks: Record<string, string>, kinds: string[]) => {
        const out: string[] = [];
        for (const [name, list] of Object.entries(stacks)) {
          for (const kind of kinds) {
            const probe = (font: string) => {
              const span = document.createElement("span");
              span.style.cssText = "position:absolute;visibility:hidden;white-space:nowrap";
              span.style.font = `${kind} ${font}`;
              span.textContent = "Hamburgefonstiv Wwm 0123 !? 漢字かな 한글";
              document.body.append(span);
              const w = span.getBoundingClientRect().width;
              span.remove();
              return w;
            };
            out.push(`${name} ${kind}: ${probe(`var(${name})`).toFixed(2)} / ${probe(list).toFixed(2)}`);
          }
        }
        return out;
      },
      written,
      kinds,
    )) as string[];
    for (const line of widths) {
      const [, a, b] = /: ([\d.]+) \/ ([\d.]+)$/.exec(line)!;
      expect(line).toBe(line.replace(/: .*$/, `: ${b} / ${b}`));
      expect(Number(a)).toBeGreaterThan(0);
    }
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
