// The window shell in the real window: region modes by width, the region splitter and its
// stored layout, the pin (keep above) and the mini window, under Xvfb with openbox.
import { afterEach, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { makeDirs, programPids, startQuillory, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

async function startInFolder(): Promise<Quillory> {
  const dirs = makeDirs();
  const dir = path.join(dirs.home, "notes");
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, "a.md"), "# A\n\nhello\n");
  const a = await startQuillory({ dirs, args: [dir] });
  await a.waitForBoot();
  await a.browser.waitUntil(async () => (await regionState(a, "left")) === "docked", {
    timeout: 15000,
    timeoutMsg: "the opened folder did not dock the left region",
  });
  return a;
}

async function regionState(a: Quillory, side: string): Promise<string | null> {
  return a.browser.execute(
    (s: string) => document.querySelector(`[data-ql-region=${s}]`)?.getAttribute("data-ql-region-state") ?? null,
    side,
  );
}

async function resizeTo(a: Quillory, width: number, height = 700): Promise<void> {
  await a.invoke("plugin:window|set_size", { value: { width, height } });
  await a.browser.waitUntil(async () => (await a.browser.execute(() => document.body.clientWidth)) === width, {
    timeout: 5000,
    timeoutMsg: `the page did not become ${width} px wide`,
  });
  // one frame for the layout to follow
  await a.browser.execute(() => new Promise((r) => requestAnimationFrame(() => r(null))));
}

async function run(a: Quillory, id: string, ctx: Record<string, unknown> = {}): Promise<unknown> {
  return a.browser.execute(
    (i: string, c: Record<string, unknown>) =>
      (window as unknown as { __qlAutomation: { runCommand(i: string, c: object): Promise<unknown> } }).__qlAutomation.runCommand(i, c),
    id,
    ctx,
  );
}

async function trailingControls(a: Quillory): Promise<string[]> {
  return a.browser.execute(() =>
    [...document.querySelectorAll("[data-ql-top-bar-end] button")].map(
      (b) => (b.hasAttribute("data-ql-pin") ? "pin" : null) ?? b.getAttribute("data-ql-region-switch") ?? b.getAttribute("aria-label") ?? "?",
    ),
  );
}

describe("regions follow the window's width", () => {
  it("docks both at 1024 px, hides the left at 1023, floats the right below 800 with only the pin and more", async () => {
    app = await startInFolder();
    await run(app, "panel.toggle.viewer");
    await resizeTo(app, 1024);
    expect([await regionState(app, "left"), await regionState(app, "right")]).toEqual(["docked", "docked"]);
    await resizeTo(app, 1023);
    expect([await regionState(app, "left"), await regionState(app, "right")]).toEqual(["hidden", "docked"]);
    await resizeTo(app, 800);
    expect(await regionState(app, "right")).toBe("docked");
    await resizeTo(app, 799);
    expect(await regionState(app, "right")).toBe("floating");
    expect(await trailingControls(app)).toEqual(["pin", "more"]);
  });
});

describe("the left splitter", () => {
  it("stores the dragged width, keeps it over a restart and collapses the region below 180 px", async () => {
    app = await startInFolder();
    await resizeTo(app, 1100);
    const drag = async (dx: number) => {
      await app!.browser.waitUntil(
        async () => app!.browser.execute(() => !!document.querySelector("[data-ql-region=left] [data-ql-split=x]")),
        {
          timeout: 10000,
          timeoutMsg:
            "no left splitter: " +
            (await app!.browser.execute(() => document.querySelector("[data-ql-region=left]")?.outerHTML.slice(0, 400) ?? "no region")),
        },
      );
      const r = await app!.browser.execute(() => {
        const b = document.querySelector("[data-ql-region=left] [data-ql-split=x]")!.getBoundingClientRect();
        return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
      });
      await app!.browser
        .action("pointer")
        .move({ x: r.x, y: r.y, origin: "viewport" })
        .down()
        .move({ x: r.x + Math.round(dx / 2), y: r.y, origin: "viewport" })
        .move({ x: r.x + dx, y: r.y, origin: "viewport" })
        .up()
        .perform();
    };
    await drag(76);
    expect(await app.browser.execute(() => localStorage.getItem("ql.ui.panelLayout"))).toBe(
      '{"regionWidth":{"left":300,"right":320},"stackRatios":{"left":{},"right":{}}}',
    );
    // The width is the window's, not the home's: it comes back whatever home is entered.
    const folder = path.join(app.dirs.home, "notes");
    app = await app.restart({ args: [folder] });
    await app.waitForBoot();
    await app.browser.waitUntil(async () => (await app!.browser.execute(() => localStorage.getItem("ql.home.active"))) === folder, { timeout: 15000 });
    await app.browser.waitUntil(async () => (await regionState(app!, "left")) === "docked", { timeout: 15000 });
    expect(
      await app.browser.execute(() => document.querySelector("[data-ql-region=left]")!.getBoundingClientRect().width),
    ).toBe(300);
    await drag(-200);
    await app.browser.waitUntil(async () => (await regionState(app!, "left")) !== "docked", {
      timeout: 5000,
      timeoutMsg: "releasing below 180 px did not collapse the left region",
    });
  });

  it("each move of a drag reaches the stored layout, the region, the top bar's left part and the editor's edge before the next", async () => {
    app = await startInFolder();
    await resizeTo(app, 1100);
    const seen = await app.browser.executeAsync((done: (v: unknown) => void) => {
      const split = document.querySelector<HTMLElement>("[data-ql-region=left] [data-ql-split=x]")!;
      const b = split.getBoundingClientRect();
      const x0 = b.left + b.width / 2;
      const fire = (type: string, dx: number) =>
        split.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, buttons: 1, clientX: x0 + dx, clientY: b.top + 5, pointerId: 1 }));
      const width = (sel: string) => Math.round(document.querySelector(sel)!.getBoundingClientRect().width);
      const out: unknown[] = [];
      fire("pointerdown", 0);
      (async () => {
        for (const dx of [40, 76, -60, 400, -10]) {
          fire("pointermove", dx);
          const stored = JSON.parse(localStorage.getItem("ql.ui.panelLayout")!).regionWidth.left;
          const region = width("[data-ql-region=left]");
          // in the same frame, and still so once it is painted
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          const edge = Math.round(document.querySelector("[data-ql-editor-column]")!.getBoundingClientRect().left);
          out.push([dx, stored, region, width("[data-ql-top-bar-left]"), edge]);
        }
        fire("pointerup", -10);
        done(out);
      })();
    });
    // [move, stored, region, top bar's left part, editor's left edge]: the least width is 180, the most 480.
    expect(seen).toEqual([
      [40, 264, 264, 264, 264],
      [76, 300, 300, 300, 300],
      [-60, 180, 180, 180, 180],
      [400, 480, 480, 480, 480],
      [-10, 214, 214, 214, 214],
    ]);
    expect(await regionState(app, "left")).toBe("docked");
  });
});

describe("the editor across a window resize", () => {
  it("draws the caret where the wrapped text is in the first frame at each new width", async () => {
    const dirs = makeDirs();
    const file = path.join(dirs.home, "wrap.md");
    writeFileSync(file, "# Wrap\n\n" + "Some words that wrap. ".repeat(60) + "\n");
    app = await startQuillory({ dirs, args: [file] });
    await app.waitForBoot();
    await app.browser.waitUntil(async () => (await app!.browser.execute(() => document.querySelectorAll(".cm-content > .cm-line").length)) >= 3, {
      timeout: 15000,
      timeoutMsg: "the document did not open",
    });
    await resizeTo(app, 1100);
    // The caret on the empty last line sits below the paragraph, so it moves whenever the wrap does.
    await app.browser.$(".cm-content").click();
    await app.browser.keys(["Control", "End"]);
    await app.browser.keys(["Control"]);
    const seen = (await app.browser.executeAsync((done: (v: unknown) => void) => {
      const q = (window as unknown as { __QUILLORY__: { invoke(c: string, a: object): Promise<unknown> } }).__QUILLORY__;
      const out: [number, number, number][] = [];
      const caretOff = () => {
        const lines = document.querySelectorAll(".cm-content > .cm-line");
        return lines[lines.length - 1].getBoundingClientRect().top - document.querySelector(".cm-cursor-primary")!.getBoundingClientRect().top;
      };
      // where the caret sits inside its line once settled
      const settled = caretOff();
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      (async () => {
        for (let width = 1080; width >= 600; width -= 40) {
          void q.invoke("plugin:window|set_size", { value: { width, height: 700 } });
          for (let i = 0; i < 300 && document.body.clientWidth !== width; i++) await frame();
          // once this frame is painted, before any later one
          await new Promise((r) => setTimeout(r, 0));
          const lines = document.querySelectorAll(".cm-content > .cm-line");
          out.push([width, Math.round(caretOff() - settled), Math.round(lines[lines.length - 2].getBoundingClientRect().height)]);
        }
        done(out);
      })();
    })) as [number, number, number][];
    // [width, how far the caret is off its settled place in the line, the paragraph's height]
    expect(seen.filter(([, off]) => Math.abs(off) > 2)).toEqual([]);
    // the sweep did change the wrap, several times
    expect(new Set(seen.map((s) => s[2])).size).toBeGreaterThan(3);
  });
});

function windowIdOf(pid: number): string {
  const list = execFileSync("xprop", ["-root", "_NET_CLIENT_LIST"], { encoding: "utf8" });
  for (const id of list.match(/0x[0-9a-f]+/g) ?? []) {
    const p = execFileSync("xprop", ["-id", id, "_NET_WM_PID"], { encoding: "utf8" });
    if (p.trim().endsWith(" " + pid)) return id;
  }
  throw new Error("no client window of pid " + pid + " in " + list);
}

function netWmState(id: string): string {
  return execFileSync("xprop", ["-id", id, "_NET_WM_STATE"], { encoding: "utf8" });
}

describe("window state", () => {
  it("the pin keeps the window above others and lets it go again", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    const pin = await app.browser.$("[data-ql-pin]");
    await pin.waitForExist({ timeout: 10000 });
    const pid = programPids(app.dirs.home).find((p) => {
      try {
        return windowIdOf(p) !== "";
      } catch {
        return false;
      }
    });
    expect(pid).toBeDefined();
    const id = windowIdOf(pid!);
    await pin.click();
    await app.browser.waitUntil(async () => (await pin.getAttribute("aria-pressed")) === "true", { timeout: 5000 });
    expect(await pin.getAttribute("data-tip")).toBe("Turn off always on top");
    await app.browser.waitUntil(async () => netWmState(id).includes("_NET_WM_STATE_ABOVE"), {
      timeout: 5000,
      timeoutMsg: "the window manager does not keep the window above: " + netWmState(id),
    });
    await pin.click();
    await app.browser.waitUntil(async () => !netWmState(id).includes("_NET_WM_STATE_ABOVE"), { timeout: 5000 });
    // The window manager may drop the state before the page has the shell's answer.
    await app.browser.waitUntil(async () => (await pin.getAttribute("aria-pressed")) === "false", { timeout: 5000 });
    expect(await pin.getAttribute("data-tip")).toBe("Keep window on top");
  });

  it("the mini window shrinks to 600 by 480 where it stands and returns", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    const frame = async () => {
      const size = (await app!.invoke("plugin:window|inner_size")) as { ok: { width: number; height: number } };
      const pos = (await app!.invoke("plugin:window|outer_position")) as { ok: { x: number; y: number } };
      return { width: size.ok.width, height: size.ok.height, x: pos.ok.x, y: pos.ok.y };
    };
    await app.invoke("plugin:window|set_size", { value: { width: 790, height: 600 } });
    await app.invoke("plugin:window|set_position", { value: { x: 40, y: 50 } });
    await app.browser.waitUntil(async () => JSON.stringify(await frame()) === JSON.stringify({ width: 790, height: 600, x: 40, y: 50 }), {
      timeout: 5000,
      timeoutMsg: "the window did not take 790×600 at (40,50): " + JSON.stringify(await frame()),
    });
    // The top bar turns compact below 800 px and its menu with it: open the menu after that.
    await app.browser.waitUntil(async () => (await app!.browser.execute(() => document.body.clientWidth)) === 790, {
      timeout: 5000,
      timeoutMsg: "the page did not become 790 px wide",
    });
    const more = await app.browser.$("[data-ql-region-switch=more]");
    await more.click();
    const item = await app.browser.$("//*[@role='menuitem'][contains(., 'Mini window / restore')]");
    await item.click();
    await app.browser.waitUntil(async () => JSON.stringify(await frame()) === JSON.stringify({ width: 600, height: 480, x: 40, y: 50 }), {
      timeout: 5000,
      timeoutMsg: "mini window: " + JSON.stringify(await frame()),
    });
    await (await app.browser.$("[data-ql-region-switch=more]")).click();
    await (await app.browser.$("//*[@role='menuitem'][contains(., 'Mini window / restore')]")).click();
    await app.browser.waitUntil(async () => JSON.stringify(await frame()) === JSON.stringify({ width: 790, height: 600, x: 40, y: 50 }), {
      timeout: 5000,
      timeoutMsg: "restored: " + JSON.stringify(await frame()),
    });

    // From a maximised window: unmaximise answers once the frame is back, so the toggle
    // remembers 790×600 and not the maximised size.
    await app.invoke("plugin:window|internal_toggle_maximize");
    await app.browser.waitUntil(async () => ((await app!.invoke("plugin:window|is_maximized")) as { ok?: unknown }).ok === true, { timeout: 5000 });
    expect(await run(app, "window.toggleMini")).toBe(true);
    // The window manager's late restore may land after the mini size; the window then asks again.
    await app.browser.waitUntil(async () => JSON.stringify(await frame()) === JSON.stringify({ width: 600, height: 480, x: 40, y: 50 }), {
      timeout: 5000,
      timeoutMsg: "mini window from maximised: " + JSON.stringify(await frame()),
    });
    expect(await app.invoke("plugin:window|is_maximized")).toEqual({ ok: false });
    expect(await run(app, "window.toggleMini")).toBe(true);
    await app.browser.waitUntil(async () => JSON.stringify(await frame()) === JSON.stringify({ width: 790, height: 600, x: 40, y: 50 }), {
      timeout: 5000,
      timeoutMsg: "back from the maximised mini window: " + JSON.stringify(await frame()),
    });
  });
});
