// The two windows the benchmarks compare: the program started on a small file with the long
// document beside it, and the yardstick page of bare.ts shown in WebKitGTK's MiniBrowser under
// its own WebDriver session, with fresh HOME and XDG folders as the program gets.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { remote } from "webdriverio";
import { makeDirs, startQuillory, type Browser, type Quillory } from "../../e2e/harness";
import { childNamed } from "../memory/procs";

const MINIBROWSER = process.env.MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// WebKit features the bare page's MiniBrowser turns on (its --features list), e.g. RequestIdleCallback,
// which WebKitGTK leaves off; by default the page runs on the engine's defaults, as the program does.
export const BARE_FEATURES = process.env.BARE_FEATURES ?? "";
const repo = fileURLToPath(new URL("../..", import.meta.url));
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
// The longest any one WebDriver call may take before the run stops and says where it was.
const CALL_S = Number(process.env.CALL_S ?? 90);

/** A step that fails naming itself when it has no answer within `seconds`, instead of hanging the run. */
export async function within<T>(what: string, run: () => Promise<T>, seconds = CALL_S): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer after ${seconds} s`)), seconds * 1000);
  });
  try {
    return await Promise.race([run(), late]);
  } finally {
    clearTimeout(timer);
  }
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const port = (s.address() as net.AddressInfo).port;
      s.close(() => resolve(port));
    });
    s.on("error", reject);
  });
}

/** The program up with small.md open and its editor drawn; `big` is where `doc` was written. */
export async function startProgram(doc: string): Promise<{ app: Quillory; big: string }> {
  const dirs = makeDirs();
  const small = path.join(dirs.home, "small.md");
  const big = path.join(dirs.home, "big.md");
  writeFileSync(small, "small\n");
  writeFileSync(big, doc);
  const app = await startQuillory({ args: [small], dirs });
  try {
    await app.waitForBoot(30000);
    await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector(".cm-content")), { timeout: 30000 });
    await app.browser.setTimeout({ script: CALL_S * 1000 });
  } catch (e) {
    await app.stop();
    app.cleanup();
    throw e;
  }
  return { app, big };
}

/**
 * Opens the long document in the program and waits until its text is drawn to the end and has
 * settled; SIDEBAR=1 then shows the left region, with the outline panel that lists every heading.
 */
export async function openBig(browser: Browser, big: string): Promise<void> {
  type Run = { __qlAutomation: { runCommand(id: string, ctx: unknown): Promise<boolean> } };
  await browser.execute((p: string) => void (window as unknown as Run).__qlAutomation.runCommand("file.openPath", { path: p }), big);
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector(".cm-content")?.textContent?.includes("A quote with")), { timeout: 60000 });
  await sleep(1500);
  if (process.env.SIDEBAR === "1") {
    await browser.execute(() => void (window as unknown as Run).__qlAutomation.runCommand("view.toggleLeftRegion", {}));
    await sleep(1000);
  }
}

/** Builds the page once (`minify` false keeps the names a profile prints); `remove` deletes its folder. */
export async function buildBarePage(minify = true): Promise<{ url: string; remove(): void }> {
  const out = mkdtempSync(path.join(os.tmpdir(), "ql-bench-bare-"));
  await build({
    root: repo,
    configFile: false,
    logLevel: "error",
    define: { "process.env.NODE_ENV": '"production"' },
    build: {
      outDir: out,
      emptyOutDir: true,
      minify,
      lib: { entry: path.join(repo, "bench/editor-typing/bare.ts"), formats: ["iife"], name: "bare", fileName: () => "bare.js" },
    },
  });
  writeFileSync(path.join(out, "index.html"), '<!doctype html><meta charset="utf-8"><body><script src="bare.js"></script></body>');
  return { url: `file://${out}/index.html`, remove: () => rmSync(out, { recursive: true, force: true }) };
}

export interface BareBrowser {
  browser: Browser;
  /** MiniBrowser's own process, the root of the tree whose memory is compared */
  pid(): number;
  stop(): Promise<void>;
}

/** MiniBrowser showing `url` once its first frame is drawn. */
export async function openBarePage(url: string): Promise<BareBrowser> {
  const dirs = makeDirs();
  const port = await freePort();
  const env = { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  const stop = async (browser?: Browser) => {
    await browser?.deleteSession().catch(() => {});
    driver.kill("SIGTERM");
    rmSync(dirs.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 200 });
  };
  try {
    await sleep(1000);
    const browser = await remote({
      hostname: "127.0.0.1",
      port,
      path: "/",
      logLevel: "silent",
      connectionRetryCount: 0,
      capabilities: {
        browserName: "MiniBrowser",
        "wdio:enforceWebDriverClassic": true,
        "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation", ...(BARE_FEATURES ? [`--features=${BARE_FEATURES}`] : [])] },
      } as WebdriverIO.Capabilities,
    });
    try {
      await within("loading the bare page", () => browser.url(url));
      await browser.waitUntil(() => browser.execute(() => (window as unknown as { __firstFrameMs?: number }).__firstFrameMs !== undefined), { timeout: 30000 });
    } catch (e) {
      await stop(browser);
      throw e;
    }
    return { browser, pid: () => childNamed(driver.pid!, "MiniBrowser")!, stop: () => stop(browser) };
  } catch (e) {
    await stop();
    throw e;
  }
}
