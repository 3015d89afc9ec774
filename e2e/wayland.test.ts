// The program in a Wayland session, as Debian's GNOME gives it (WAYLAND_DISPLAY and an XWayland
// DISPLAY both set): a compositor of the test's own (weston, headless) gets a native Wayland
// window; keeping the window on top and the mini window, which Wayland lets no program do, are
// not offered and say why when asked for; a later launch hands its activation token to the
// running window.
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { launchAgain, logFile, makeDirs, programPids, startQuillory, until, waitForValue, type Dirs, type Quillory } from "./harness";

const weston = ["/usr/bin/weston", "/usr/local/bin/weston"].find((p) => existsSync(p));
const SOCKET = "quillory-wayland";
const NO_TOP = "Wayland does not let a program keep its own window on top";
const NO_MINI = "Wayland does not let a program place its own window";

let app: Quillory | null = null;
let compositor: ChildProcess | null = null;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = null;
  if (compositor && compositor.exitCode === null) {
    const done = new Promise((r) => compositor!.once("exit", r));
    compositor.kill("SIGTERM");
    await done;
  }
  compositor = null;
});

/** weston on the test's runtime folder, headless, drawing with pixman; resolves once its socket is there. */
async function startWeston(dirs: Dirs): Promise<void> {
  let output = "";
  compositor = spawn(
    weston!,
    ["--backend=headless-backend.so", `--socket=${SOCKET}`, "--use-pixman", "--width=1280", "--height=900", "--idle-time=0", "--no-config"],
    { env: { ...process.env, XDG_RUNTIME_DIR: dirs.runtime }, stdio: ["ignore", "pipe", "pipe"] },
  );
  compositor.stdout!.on("data", (b: Buffer) => (output += b.toString()));
  compositor.stderr!.on("data", (b: Buffer) => (output += b.toString()));
  const sock = path.join(dirs.runtime, SOCKET);
  await until(() => existsSync(sock) || compositor!.exitCode !== null, "weston's socket");
  if (!existsSync(sock)) throw new Error(`weston did not start:\n${output}`);
}

/** The program in the Wayland session; GDK_BACKEND empty, as a session that sets none. */
async function startOnWayland(): Promise<Quillory> {
  delete process.env.GTK_IM_MODULE;
  const dirs = makeDirs();
  await startWeston(dirs);
  const a = (app = await startQuillory({ dirs, env: { WAYLAND_DISPLAY: SOCKET, GDK_BACKEND: "" } }));
  await a.waitForBoot();
  return a;
}

/** The Unix sockets a process has connected, by the path of the peer it reached (ss(8)). */
function connectsTo(pid: number, socketPath: string): boolean {
  const out = execFileSync("ss", ["-xpn"], { encoding: "utf8", timeout: 10000 });
  // A client's line names no path of its own; the listening side's line carries the path and
  // the inode the client's peer column points to.
  const inodes = new Set<string>();
  for (const line of out.split("\n")) {
    const cols = line.trim().split(/\s+/);
    if (cols.includes(socketPath)) inodes.add(cols[cols.indexOf(socketPath) + 1]);
  }
  return out.split("\n").some((line) => {
    if (!line.includes(`pid=${pid},`)) return false;
    const cols = line.trim().split(/\s+/);
    return cols.some((c, i) => i > 0 && inodes.has(c) && cols[i - 1] === "*");
  });
}

/** The environments of the web processes of a test's program, as they were started. */
function webProcessEnvirons(home: string): string[][] {
  const out: string[][] = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/cmdline`, "latin1").includes("WebKitWebProcess")) continue;
      const env = readFileSync(`/proc/${name}/environ`, "latin1").split("\0");
      if (env.includes(`HOME=${home}`)) out.push(env);
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

const noticeTexts = (a: Quillory) =>
  a.browser.execute(() => [...document.querySelectorAll("[data-ql-banner=toast]")].map((n) => n.textContent ?? "")) as Promise<string[]>;

// Where weston is missing the block's name says why it was skipped.
const block = weston ? "in a Wayland session (weston)" : "in a Wayland session: skipped, weston is not installed (Debian package weston)";
describe.skipIf(!weston)(block, () => {
  it("the window is a native Wayland one, with the same page and commands as ever", { timeout: 120000 }, async () => {
    const a = await startOnWayland();
    expect(logFile(a)).toContain("display: wayland");
    const [pid] = programPids(a.dirs.home);
    expect(connectsTo(pid, path.join(a.dirs.runtime, SOCKET))).toBe(true);
    // Not through XWayland: no X window of the program on the display DISPLAY names.
    expect(() => execFileSync("xdotool", ["search", "--pid", String(pid)], { encoding: "utf8", timeout: 5000 })).toThrow();
    expect(await a.invoke("desktop_features")).toEqual({ ok: { trayHost: false, windowPlacement: false } });
    // No input method chosen for it (on X11 the web process would inherit GTK's simple context):
    // the compositor's text-input protocol carries it.
    const web = webProcessEnvirons(a.dirs.home);
    expect(web.length).toBeGreaterThan(0);
    for (const env of web) expect(env.filter((v) => v.startsWith("GTK_IM_MODULE="))).toEqual([]);
    expect(await a.invoke("get_language")).toEqual({ ok: "en" });
  });

  it("keeping on top and the mini window are not offered, and asked for anyway they say why", { timeout: 120000 }, async () => {
    const a = await startOnWayland();
    const pin = await a.browser.$("[data-ql-pin]");
    await waitForValue("the pin's tip", async () => [await pin.getAttribute("aria-disabled"), await pin.getAttribute("data-tip")], (v) => v[0] === "true", 10000);
    expect(await pin.getAttribute("data-tip")).toBe(NO_TOP);

    // The palette lists both, disabled with the reason.
    await a.browser.keys(["Control", "p"]);
    await (await a.browser.$("[data-ql-palette-input]")).waitForExist({ timeout: 10000 });
    const rowsFor = async (q: string) => {
      await a.browser.keys(["Control", "a"]);
      await a.browser.keys(["Backspace"]);
      for (const ch of ">" + q) await a.browser.keys([ch]);
      return waitForValue(
        `the palette's rows for ${q}`,
        () =>
          a.browser.execute(() =>
            [...document.querySelectorAll("[data-ql-palette-row]")].map((r) => [r.textContent ?? "", r.getAttribute("aria-disabled")]),
          ) as Promise<Array<[string, string | null]>>,
        (rows) => rows.some(([t]) => t.includes(q)),
        10000,
      );
    };
    const top = await rowsFor("Keep window on top");
    expect(top.find(([t]) => t.includes("Keep window on top"))).toEqual([expect.stringContaining(NO_TOP), "true"]);
    const mini = await rowsFor("Mini window");
    expect(mini.find(([t]) => t.includes("Mini window"))).toEqual([expect.stringContaining(NO_MINI), "true"]);
    await a.browser.keys(["Escape"]);
    await (await a.browser.$("[data-ql-palette-input]")).waitForExist({ timeout: 10000, reverse: true });

    // Their keys and the pin give the reason as a notice, never an error.
    await a.browser.keys(["Control", "Alt", "p"]);
    await a.browser.keys(["Control", "Alt", "m"]);
    await pin.click();
    const texts = await waitForValue("the notices", () => noticeTexts(a), (t) => t.includes(NO_TOP) && t.includes(NO_MINI), 10000);
    // One each (the pin's repeats the key's), and no error among them.
    expect([...texts].sort()).toEqual([NO_MINI, NO_TOP].sort());
  });

  // weston 10 offers no xdg-activation, so what is checked is what the running program received
  // and raised its window with; GDK passes it to the compositor's activation where there is one.
  it("a later launch hands over its activation token and the running window is raised with it", { timeout: 120000 }, async () => {
    const a = await startOnWayland();
    expect(await launchAgain(a, [], undefined, { XDG_ACTIVATION_TOKEN: "e2e-token-4711", DESKTOP_STARTUP_ID: "" })).toBe(0);
    await until(() => logFile(a).includes("raising window main with the activation of a later launch: e2e-token-4711"), "the raise with the token");
    // A later launch with only a startup id (an older launcher): the window takes that one.
    expect(await launchAgain(a, [], undefined, { DESKTOP_STARTUP_ID: "e2e-launcher-2_TIME123" })).toBe(0);
    await until(() => logFile(a).includes("raising window main with the activation of a later launch: e2e-launcher-2_TIME123"), "the raise with the startup id");
    // Without either the window is only presented: of the three launches after, two raise with theirs.
    expect(await launchAgain(a, [], undefined, { XDG_ACTIVATION_TOKEN: "", DESKTOP_STARTUP_ID: "" })).toBe(0);
    // One naming a file raises the window with its token as it opens the file.
    expect(await launchAgain(a, ["later.md"], undefined, { XDG_ACTIVATION_TOKEN: "e2e-token-3" })).toBe(0);
    await until(() => logFile(a).includes("a later launch: e2e-token-3"), "the raise with the third token");
    expect(logFile(a)).toContain("open request: " + path.join(a.dirs.home, "later.md"));
    expect(logFile(a).match(/raising window main with the activation of a later launch: .*/g)).toEqual([
      "raising window main with the activation of a later launch: e2e-token-4711",
      "raising window main with the activation of a later launch: e2e-launcher-2_TIME123",
      "raising window main with the activation of a later launch: e2e-token-3",
    ]);
    expect(programPids(a.dirs.home)).toHaveLength(1);
  });
});
