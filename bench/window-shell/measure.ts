// The window shell's frame times in the real window: from a pointer move on the left region's
// splitter to the frame painted after it, over a drag of MOVES moves, and from asking the window
// for a new width to the frame painted at that width, over a sweep from 1100 to 600 px; and
// where the CPU of a drag goes: the program, its web process and the X server. BARE_BIN names the
// same shell built around bench/window-shell/bare (the same layout, no program code): measured the
// same way right after, its figures are the floor that WebKit's software paint under Xvfb sets.
// Run through bench/window-shell/run (it provides Xvfb, a session bus, openbox and BARE_BIN).
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { makeDirs, startQuillory } from "../../e2e/harness";

const MOVES = Number(process.env.MOVES ?? 300);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function stats(xs: number[]) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q: number) => s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
  return { n: s.length, median: at(0.5).toFixed(2), p95: at(0.95).toFixed(2), max: s[s.length - 1].toFixed(2) };
}

// CPU time so far (clock ticks) of the program's processes and of this display's X server, by name.
function cpuTicks(home: string): Map<string, number> {
  const out = new Map<string, number>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "latin1");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ours =
        readFileSync(`/proc/${name}/environ`, "latin1").includes(`HOME=${home}\0`) ||
        (comm === "Xvfb" && readFileSync(`/proc/${name}/cmdline`, "latin1").split("\0").includes(process.env.DISPLAY ?? ""));
      if (!ours) continue;
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      out.set(comm, (out.get(comm) ?? 0) + Number(f[11]) + Number(f[12]));
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return out;
}

type Stats = ReturnType<typeof stats>;
type Figures = [label: string, value: Stats | string][];

// The CPU each process of `home` has spent since `before`, per one of `count` steps.
function cpuSince(home: string, before: Map<string, number>, count: number): string {
  const tickMs = 1000 / Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
  return [...cpuTicks(home)]
    .filter(([k, v]) => v > (before.get(k) ?? v))
    .map(([k, v]) => `${k} ${(((v - before.get(k)!) * tickMs) / count).toFixed(1)}`)
    .join(", ");
}

async function measure(bin: string | undefined, bare: boolean): Promise<Figures> {
  const dirs = makeDirs();
  const dir = path.join(dirs.home, "notes");
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < 40; i++) writeFileSync(path.join(dir, `note-${i}.md`), `# Note ${i}\n\n` + "Some text. ".repeat(200) + "\n");
  const app = await startQuillory({ dirs, args: [dir], bin });
  try {
    await app.waitForBoot();
    if (!bare) await openShell();
    else {
      await app.invoke("plugin:window|set_size", { value: { width: 1100, height: 760 } });
      await sleep(1500);
    }
    return await figures();
  } finally {
    await app.stop();
    app.cleanup();
  }

  async function openShell() {
    // NODOC=1 measures the shell without a document in the editor.
    if (!process.env.NODOC) await app.browser.execute((p: string) => (window as any).__qlAutomation.runCommand("file.openPath", { path: p, pin: true }), path.join(dir, "note-0.md"));
    await app.browser.execute(() => (window as any).__qlAutomation.runCommand("panel.toggle.viewer", {}));
    await app.invoke("plugin:window|set_size", { value: { width: 1100, height: 760 } });
    await sleep(1500);
    const docked = () => app.browser.execute(() => !!document.querySelector("[data-ql-region=left][data-ql-region-state=docked] [data-ql-split=x]"));
    if (!(await docked())) await app.browser.execute(() => (window as any).__qlAutomation.runCommand("view.toggleLeftRegion", { shown: false }));
    await app.browser.waitUntil(docked, { timeout: 20000, timeoutMsg: "the left region did not dock" });
  }

  async function figures(): Promise<Figures> {
    const drag = (await app.browser.executeAsync((moves: number, done: (v: number[]) => void) => {
      const split = document.querySelector<HTMLElement>("[data-ql-region=left] [data-ql-split=x]")!;
      (window as any).__benchRaf ??= window.requestAnimationFrame.bind(window);
      const r = split.getBoundingClientRect();
      const x0 = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const fire = (type: string, x: number) =>
        split.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, buttons: 1, clientX: x, clientY: y, pointerId: 1 }));
      let rafAt = 0;
      const painted = () =>
        new Promise<void>((res) =>
          (window as any).__benchRaf(() => {
            rafAt = performance.now();
            setTimeout(res, 0);
          }),
        );
      const frames: number[] = [];
      const times: number[] = [];
      const scripts: number[] = [];
      const layouts: number[] = [];
      const others: number[] = [];
      // The time other frame callbacks (the editor's measure among them) take between a move and its frame.
      let otherTime = 0;
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb: FrameRequestCallback) =>
        raf((t) => {
          const s = performance.now();
          try {
            cb(t);
          } finally {
            otherTime += performance.now() - s;
          }
        });
      const idle: number[] = [];
      (async () => {
        for (let i = 0; i < 60; i++) {
          const t0 = performance.now();
          await painted();
          idle.push(performance.now() - t0);
        }
        fire("pointerdown", x0);
        for (let i = 1; i <= moves; i++) {
          // back and forth across 180..480 px of width
          const dx = Math.round(120 * Math.sin(i / 15));
          const t0 = performance.now();
          otherTime = 0;
          fire("pointermove", x0 + dx);
          const t1 = performance.now();
          void document.body.offsetHeight;
          const t2 = performance.now();
          await painted();
          times.push(performance.now() - t0);
          frames.push(performance.now() - rafAt);
          scripts.push(t1 - t0);
          layouts.push(t2 - t1);
          others.push(otherTime);
        }
        fire("pointerup", x0);
        window.requestAnimationFrame = raf;
        (window as any).__benchParts = { scripts, layouts, frames, others, idle };
        done(times);
      })();
    }, MOVES)) as number[];

    // Moves as a real pointer gives them, at any point of the frame interval rather than just after
    // a frame, and the CPU each process spends per move.
    const cpuBefore = cpuTicks(dirs.home);
    const phased = (await app.browser.executeAsync((moves: number, done: (v: number[]) => void) => {
      const split = document.querySelector<HTMLElement>("[data-ql-region=left] [data-ql-split=x]")!;
      const r = split.getBoundingClientRect();
      const x0 = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const fire = (type: string, x: number) =>
        split.dispatchEvent(new PointerEvent(type, { bubbles: true, button: 0, buttons: 1, clientX: x, clientY: y, pointerId: 1 }));
      const painted = () => new Promise<void>((res) => (window as any).__benchRaf(() => setTimeout(res, 0)));
      const times: number[] = [];
      (async () => {
        fire("pointerdown", x0);
        for (let i = 1; i <= moves; i++) {
          await painted();
          await new Promise((res) => setTimeout(res, Math.random() * 16));
          const t0 = performance.now();
          fire("pointermove", x0 + Math.round(120 * Math.sin(i / 15)));
          await painted();
          times.push(performance.now() - t0);
        }
        // back to where it started, so the sweep below begins at the same width as without this drag
        fire("pointermove", x0);
        fire("pointerup", x0);
        done(times);
      })();
    }, MOVES)) as number[];
    const cpuPerMove = cpuSince(dirs.home, cpuBefore, MOVES);

    const parts = (await app.browser.execute(() => (window as any).__benchParts)) as {
      scripts: number[];
      layouts: number[];
      frames: number[];
      others: number[];
      idle: number[];
    };
    const sweep: number[] = [];
    const sweepPage: number[] = [];
    const cpuBeforeSweep = cpuTicks(dirs.home);
    for (let w = 1090; w >= 600; w -= 10) {
      const t = (await app.browser.executeAsync((width: number, done: (v: number[]) => void) => {
        const t0 = performance.now();
        let resizedAt = 0;
        // When the page hears of the new size: what comes before it is the window system's.
        const onResize = () => {
          if (document.body.clientWidth === width && !resizedAt) resizedAt = performance.now();
        };
        window.addEventListener("resize", onResize);
        const q = (window as any).__QUILLORY__;
        void q.invoke("plugin:window|set_size", { value: { width, height: 700 } });
        const check = () => {
          if (document.body.clientWidth === width)
            requestAnimationFrame(() =>
              setTimeout(() => {
                window.removeEventListener("resize", onResize);
                const end = performance.now();
                done([end - t0, end - (resizedAt || end)]);
              }, 0),
            );
          else requestAnimationFrame(check);
        };
        check();
      }, w)) as number[];
      sweep.push(t[0]);
      sweepPage.push(t[1]);
    }
    const cpuPerStep = cpuSince(dirs.home, cpuBeforeSweep, sweep.length);
    const layoutOnly = (await app.browser.executeAsync((done: (v: number[]) => void) => {
      // The shell's own share of a resize: the re-layout from a resize event to the painted frame.
      const times: number[] = [];
      (async () => {
        for (let i = 0; i < 50; i++) {
          const t0 = performance.now();
          window.dispatchEvent(new Event("resize"));
          await new Promise<void>((res) => requestAnimationFrame(() => setTimeout(res, 0)));
          times.push(performance.now() - t0);
        }
        done(times);
      })();
    })) as number[];
    const repaint = (await app.browser.executeAsync((done: (v: number[]) => void) => {
      // What painting the whole window costs with no script or layout behind it: the floor of a
      // frame that moves everything right of the splitter, or that follows a new window size.
      const root = document.querySelector<HTMLElement>("[data-ql-root]")!;
      const times: number[] = [];
      (async () => {
        for (let i = 0; i < 50; i++) {
          const t0 = performance.now();
          root.style.backgroundColor = i % 2 ? "rgb(250, 250, 249)" : "rgb(249, 249, 248)";
          await new Promise<void>((res) => requestAnimationFrame(() => setTimeout(res, 0)));
          times.push(performance.now() - t0);
        }
        root.style.backgroundColor = "";
        done(times);
      })();
    })) as number[];
    return [
      ["splitter drag, pointer move to painted frame (ms)", stats(drag)],
      ["  of which the handlers and render (ms)", stats(parts.scripts)],
      ["  of which the style and layout (ms)", stats(parts.layouts)],
      ["  of which from the frame's start to its end (ms)", stats(parts.frames)],
      ["  other frame callbacks in it, the editor's measure among them (ms)", stats(parts.others)],
      ["the same wait for a painted frame with no move, the frame clock's share (ms)", stats(parts.idle)],
      ["splitter drag, move at any point of the frame interval to painted frame (ms)", stats(phased)],
      ["  CPU per move of that drag, a move and a frame with none, by process (ms)", cpuPerMove],
      ["resize sweep 1100→600 px, size request to painted frame (ms)", stats(sweep)],
      ["  of which from the page's resize event (ms)", stats(sweepPage)],
      ["  CPU per step of that sweep, by process (ms)", cpuPerStep],
      ["resize event to painted frame, no size change (ms)", stats(layoutOnly)],
      ["whole window repainted, no script or layout (ms)", stats(repaint)],
    ];
  }
}

const show = (v: Stats | string | undefined) =>
  v === undefined ? "" : typeof v === "string" ? v : `median ${v.median} p95 ${v.p95} max ${v.max} (n ${v.n})`;

async function main() {
  const program = await measure(undefined, false);
  const bare = process.env.BARE_BIN ? await measure(process.env.BARE_BIN, true) : undefined;
  for (const [i, [label, v]] of program.entries()) {
    console.log(`${label}:`);
    console.log(`    program:   ${show(v)}`);
    if (bare) console.log(`    bare page: ${show(bare[i][1])}`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
