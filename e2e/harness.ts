/*
 * End-to-end harness: starts the real program in a real window under the WebKitGTK driver.
 *
 *   import { startQuillory } from "./harness";
 *   const app = await startQuillory({ args: ["notes.md"] });   // fresh HOME and XDG_* folders
 *   await app.waitForBoot();                                   // the page is up, __QUILLORY__ present
 *   const r = await app.invoke("get_language", {});            // { ok } or { err }, as the page sees it
 *   await app.browser.$("[data-ql-root]").getText();           // any webdriverio call
 *   await app.closeWindow();                                   // as the title bar's close button does
 *   await app.restart();                                       // quit, start again on the same folders
 *   await app.stop();                                          // ends driver and program; keeps folders
 *   app.cleanup();                                             // removes the temporary folders
 *   app.output();                                              // the driver's and program's latest output
 *
 * Options: `args` (program arguments), `env` (extra variables), `dirs` (reuse the folders of an
 * earlier run), `whatsNew` (leave the running version unseen, so a fresh profile shows its
 * what's-new card; by default it is recorded as seen before the start). `app.dirs` holds `root`,
 * `home`, `config`, `data`, `cache`, `runtime`.
 * The program is build/bin/quillory unless QUILLORY_BIN names another; e2e/run.sh provides the
 * display (Xvfb) and a session bus. Needs WebKitWebDriver (Debian package webkit2gtk-driver).
 */
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import {
  existsSync,
  mkdtempSync,
  mkdirSync,
  rmSync,
  chmodSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  writeFileSync,
} from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { remote } from "webdriverio";

export type Browser = Awaited<ReturnType<typeof remote>>;

export interface Dirs {
  root: string;
  home: string;
  config: string;
  data: string;
  cache: string;
  runtime: string;
}

export interface StartOptions {
  args?: string[];
  env?: Record<string, string>;
  dirs?: Dirs;
  whatsNew?: boolean;
  /** Another program to start than QUILLORY_BIN (a benchmark's yardstick build). */
  bin?: string;
}

export type InvokeOutcome = { ok: unknown } | { err: unknown };

export interface Quillory {
  browser: Browser;
  dirs: Dirs;
  env: Record<string, string>;
  waitForBoot(timeoutMs?: number): Promise<void>;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<InvokeOutcome>;
  closeWindow(): Promise<void>;
  restart(options?: Omit<StartOptions, "dirs">): Promise<Quillory>;
  stop(): Promise<void>;
  cleanup(): void;
  output(): string;
}

export const QUILLORY_BIN = process.env.QUILLORY_BIN ?? fileURLToPath(new URL("../build/bin/quillory", import.meta.url));

export function makeDirs(): Dirs {
  const root = mkdtempSync(path.join(os.tmpdir(), "quillory-e2e-"));
  const d: Dirs = {
    root,
    home: path.join(root, "home"),
    config: path.join(root, "config"),
    data: path.join(root, "data"),
    cache: path.join(root, "cache"),
    runtime: path.join(root, "runtime"),
  };
  for (const p of [d.home, d.config, d.data, d.cache, d.runtime]) mkdirSync(p, { recursive: true });
  chmodSync(d.runtime, 0o700);
  return d;
}

export function envFor(dirs: Dirs, extra: Record<string, string> = {}): Record<string, string> {
  const env: Record<string, string> = {};
  for (const [k, v] of Object.entries(process.env)) if (v !== undefined) env[k] = v;
  return {
    ...env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_STATE_HOME: path.join(dirs.home, ".local", "state"),
    XDG_RUNTIME_DIR: dirs.runtime,
    GDK_BACKEND: "x11",
    QUILLORY_AUTOMATION: "1",
    ...extra,
  };
}

// A port from the worker's own range (e2e/seat.ts), below the kernel's ephemeral ports, so two
// workers never take the same one between this probe and the driver's bind.
const portRange = 1000;
const portBase = 10000 + ((Math.max(1, Number(process.env.VITEST_POOL_ID ?? "1")) - 1) % 20) * portRange;
let portNext = Math.floor(Math.random() * portRange);

function freePort(): Promise<number> {
  const tryPort = (left: number): Promise<number> =>
    new Promise((resolve, reject) => {
      const port = portBase + (portNext++ % portRange);
      // A port fetch refuses to connect to (the Fetch standard's "bad ports"): the driver's
      // client could never reach it.
      if (port === 10080) return resolve(tryPort(left - 1));
      const srv = net.createServer();
      srv.once("error", (e) => (left > 0 ? resolve(tryPort(left - 1)) : reject(e)));
      srv.listen(port, "127.0.0.1", () => srv.close(() => resolve(port)));
    });
  return tryPort(portRange);
}

async function waitForPort(port: number, child: ChildProcess, timeoutMs: number): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
    const ok = await new Promise<boolean>((resolve) => {
      const s = net.connect(port, "127.0.0.1");
      s.once("connect", () => {
        s.destroy();
        resolve(true);
      });
      s.once("error", () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("WebKitWebDriver did not start listening");
}

export async function startQuillory(options: StartOptions = {}): Promise<Quillory> {
  const dirs = options.dirs ?? makeDirs();
  const env = envFor(dirs, options.env);
  if (!options.whatsNew) markVersionSeen(env.XDG_CONFIG_HOME);
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  const keep = (b: Buffer) => {
    output = (output + b.toString()).slice(-20000);
  };
  driver.stdout?.on("data", keep);
  driver.stderr?.on("data", keep);
  try {
    await waitForPort(port, driver, 10000);
  } catch (e) {
    driver.kill("SIGKILL");
    throw new Error(`${(e as Error).message}\n${output}`);
  }

  let browser: Browser;
  try {
    browser = await remote({
      hostname: "127.0.0.1",
      port,
      path: "/",
      logLevel: "silent",
      connectionRetryCount: 0,
      capabilities: {
        browserName: "Quillory",
        "wdio:enforceWebDriverClassic": true,
        "webkitgtk:browserOptions": { binary: options.bin ?? QUILLORY_BIN, args: options.args ?? [] },
      } as WebdriverIO.Capabilities,
    });
  } catch (e) {
    driver.kill("SIGKILL");
    throw new Error(`no session: ${(e as Error).message}\n${output}`);
  }

  let stopped = false;
  const app: Quillory = {
    browser,
    dirs,
    env,
    async waitForBoot(timeoutMs = 15000) {
      await browser.waitUntil(
        async () =>
          (await browser.execute(
            () =>
              typeof (window as unknown as { __QUILLORY__?: unknown }).__QUILLORY__ === "object" &&
              document.readyState === "complete" &&
              !!document.querySelector("[data-ql-root]"),
          )) === true,
        { timeout: timeoutMs, interval: 50, timeoutMsg: "the page did not boot inside the shell" },
      );
    },
    async invoke(cmd, args = {}) {
      return (await browser.executeAsync(
        (c: string, a: Record<string, unknown>, done: (r: unknown) => void) => {
          const q = (window as unknown as {
            __QUILLORY__: { invoke(c: string, a: unknown): Promise<unknown> };
          }).__QUILLORY__;
          q.invoke(c, a).then(
            (ok) => done({ ok: ok === undefined ? null : ok }),
            (err) => done({ err }),
          );
        },
        cmd,
        args,
      )) as InvokeOutcome;
    },
    // Through X, as the title bar's button does: WebDriver's Close Window can take its session
    // down with the last window, and a test that waits for the window rebuilt then waits in vain.
    async closeWindow() {
      const ids = mainWindowIds(dirs.home);
      if (ids.length === 0) throw new Error("no window main to close");
      for (const id of ids) execFileSync(wmDeleteBin(), [id], { env, timeout: 5000 });
    },
    async restart(more = {}) {
      await app.stop();
      return startQuillory({ ...more, dirs });
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      try {
        await browser.deleteSession();
      } catch {
        // the program may already have ended
      }
      await new Promise<void>((resolve) => {
        if (driver.exitCode !== null) return resolve();
        const t = setTimeout(() => {
          driver.kill("SIGKILL");
          resolve();
        }, 5000);
        driver.once("exit", () => {
          clearTimeout(t);
          resolve();
        });
        driver.kill("SIGTERM");
      });
      await killLeftovers(dirs.home);
    },
    cleanup() {
      // The web view's helper processes may still be writing their cache for a moment; a
      // folder they keep alive longer is left in /tmp rather than failing the test.
      try {
        rmSync(dirs.root, { recursive: true, force: true, maxRetries: 50, retryDelay: 200 });
      } catch (e) {
        console.warn(`[e2e] left ${dirs.root} behind: ${(e as Error).message}`);
      }
    },
    output() {
      return output;
    },
  };
  return app;
}

// The helper that sends WM_DELETE_WINDOW, built from its C file once per run of the tests.
let wmDelete: string | null = null;
function wmDeleteBin(): string {
  if (wmDelete) return wmDelete;
  const bin = path.join(os.tmpdir(), `quillory-wm-delete-${process.pid}`);
  execFileSync("gcc", ["-o", bin, fileURLToPath(new URL("./wm_delete.c", import.meta.url)), "-lX11"]);
  return (wmDelete = bin);
}

/** The X windows titled as window `main` that the test's program shows. */
export function mainWindowIds(home: string): string[] {
  const ids: string[] = [];
  for (const pid of programPids(home)) {
    try {
      const found = execFileSync("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(pid), "--name", "^Quillory$"], {
        encoding: "utf8",
        timeout: 5000,
      });
      ids.push(...found.split("\n").filter(Boolean));
    } catch {
      // xdotool answers 1 when no window matches
    }
  }
  return ids;
}

// The program and its web processes run with this test's HOME; any still alive once the driver
// is gone would keep writing into the temporary folders and outlive the test.
function pidsWithHome(home: string): number[] {
  const mark = `HOME=${home}\0`;
  const pids: number[] = [];
  for (const name of readdirSync("/proc")) {
    const pid = Number(name);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, "latin1");
      if (environ.startsWith(mark) || environ.includes(`\0${mark}`)) pids.push(pid);
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return pids;
}

const settingsIn = (configHome: string) => path.join(configHome, "com.vantor.quillory", "settings.json");

/** Where the program keeps its settings in the folders of a run. */
export function settingsFile(a: Quillory): string {
  return settingsIn(a.dirs.config);
}

const APP_VERSION: string = JSON.parse(
  readFileSync(fileURLToPath(new URL("../native/config/quillory.conf.json", import.meta.url)), "utf8"),
).version;

/**
 * Records the running version as seen, as its what's-new card does when dismissed, unless the
 * settings already say which version was seen: otherwise the card covers the window of every
 * fresh profile. A settings file that is not a JSON object is left as it is.
 */
export function markVersionSeen(configHome: string): void {
  const file = settingsIn(configHome);
  let settings: Record<string, unknown> = {};
  try {
    if (existsSync(file)) {
      const parsed: unknown = JSON.parse(readFileSync(file, "utf8"));
      if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return;
      settings = parsed as Record<string, unknown>;
    }
    if ("last_seen_version" in settings) return;
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, JSON.stringify({ ...settings, last_seen_version: APP_VERSION }, null, 2));
  } catch {
    // unreadable or unwritable (a test of that very case): the program finds it as the test left it
  }
}

/** The settings file as it stands (empty while there is none). */
export function readSettings(a: Quillory): string {
  return existsSync(settingsFile(a)) ? readFileSync(settingsFile(a), "utf8") : "";
}

/** The program's log file as it stands (empty before the first record). */
export function logFile(a: Quillory): string {
  const file = path.join(a.dirs.data, "com.vantor.quillory", "logs", "Quillory.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
}

/** The running program processes (not their web processes) of a test's HOME. */
export function programPids(home: string): number[] {
  return pidsWithHome(home).filter((pid) => {
    try {
      // A program rebuilt while it runs is still this program: its old file reads "(deleted)".
      return readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, "") === realpathSync(QUILLORY_BIN);
    } catch {
      return false;
    }
  });
}

/** The arguments a process was started with, its program name first. */
export function commandLine(pid: number): string[] {
  return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
}

/**
 * Starts the program once more on the same folders, outside the driver, with `env` added to the
 * run's own; resolves with its exit status.
 */
export function launchAgain(app: Quillory, args: string[] = [], cwd?: string, env: Record<string, string> = {}): Promise<number | null> {
  return new Promise((resolve, reject) => {
    const child = spawn(QUILLORY_BIN, args, { env: { ...app.env, ...env }, cwd: cwd ?? app.dirs.home, stdio: "ignore" });
    const t = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error("the second launch did not end"));
    }, 15000);
    child.once("error", reject);
    child.once("exit", (code) => {
      clearTimeout(t);
      resolve(code);
    });
  });
}

/** Waits until `test` holds, polling. */
export async function until(test: () => boolean, what: string, timeoutMs = 15000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!test()) {
    if (Date.now() > deadline) throw new Error("timed out waiting until " + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Reads a value until `ok` holds of it, polling; the last value read is in the timeout's message. */
export async function waitForValue<T>(what: string, read: () => Promise<T>, ok: (v: T) => boolean, timeoutMs = 15000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await read();
    if (ok(v)) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last ${JSON.stringify(v)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function killLeftovers(home: string): Promise<void> {
  // First let them end by themselves: the network process writes local storage on its way out.
  for (let round = 0; round < 100; round++) {
    const pids = pidsWithHome(home);
    if (pids.length === 0) return;
    if (round >= 80) {
      for (const pid of pids) {
        try {
          process.kill(pid, round === 80 ? "SIGTERM" : "SIGKILL");
        } catch {
          // already gone
        }
      }
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

export interface TrayHost {
  /** Takes the watcher and its host off the bus; resolves once the helper has ended. */
  stop(): Promise<void>;
}

/** Builds the tray host helper from tray_host.c, once per run (a file's beforeAll, so no test waits on the compiler). */
export function prepareTrayHost(): string {
  const bin = path.join(os.tmpdir(), `quillory-tray-host-${process.pid}`);
  if (!existsSync(bin)) {
    const flags = execFileSync("pkg-config", ["--cflags", "--libs", "gio-2.0"], { encoding: "utf8" }).trim().split(/\s+/);
    execFileSync("gcc", ["-o", bin, fileURLToPath(new URL("./tray_host.c", import.meta.url)), ...flags]);
  }
  return bin;
}

/**
 * A desktop's tray on the session bus: a status-notifier watcher with a host registered (the
 * program stays in the tray only while one is there).
 */
export async function startTrayHost(): Promise<TrayHost> {
  const bin = prepareTrayHost();
  const child = spawn(bin, [], { stdio: ["pipe", "pipe", "inherit"] });
  await new Promise<void>((resolve, reject) => {
    let seen = "";
    child.stdout!.on("data", (b: Buffer) => {
      seen += b.toString();
      if (seen.includes("ready")) resolve();
    });
    child.once("exit", (code) => reject(new Error(`the tray host ended with ${code}`)));
  });
  return {
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", () => resolve());
        child.stdin!.end();
      }),
  };
}

/** Presses the keys, one chord after another, on the X keyboard with window `main` focused, as the user does. */
export function pressKeys(app: Quillory, ...keys: string[]): void {
  const [main] = mainWindowIds(app.dirs.home);
  execFileSync("xdotool", ["windowfocus", "--sync", main], { timeout: 5000 });
  for (const k of keys) execFileSync("xdotool", ["key", "--clearmodifiers", k], { timeout: 5000 });
}

/** Runs a command of the page's registry, as a click or a key of the window would. */
export const runPageCommand = (app: Quillory, id: string, ctx: Record<string, unknown> = {}) =>
  app.browser.execute(
    (cmd: string, c: Record<string, unknown>) => {
      const auto = (window as unknown as { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } }).__qlAutomation;
      return auto.runCommand(cmd, c);
    },
    id,
    ctx,
  );
