// Runs a script page in WebKit's own engine, the one the program's page runs on: builds the
// entry with Vite and opens it in WebKitGTK's MiniBrowser under Xvfb. The page's console lines
// are printed; its line "done" ends the run. WebKit rounds its clock to whole milliseconds.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const root = fileURLToPath(new URL("..", import.meta.url));
const browser = process.env.MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

function runPage(url, onLine) {
  return new Promise((resolve, reject) => {
    const child = spawn("xvfb-run", ["-a", browser, "--enable-write-console-messages-to-stdout=true", url], {
      detached: true,
      stdio: ["ignore", "pipe", "pipe"],
    });
    // The browser, its web process and Xvfb share the group started here.
    const stop = () => {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // already gone
      }
    };
    const timeout = setTimeout(() => {
      stop();
      reject(new Error("the page gave no result in 5 minutes"));
    }, 300_000);
    let pending = "";
    const read = (chunk) => {
      pending += chunk;
      for (let nl = pending.indexOf("\n"); nl >= 0; nl = pending.indexOf("\n")) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        const m = /CONSOLE \w+ (.*)$/.exec(line);
        if (!m) continue;
        if (m[1] !== "done") {
          onLine(m[1]);
          continue;
        }
        clearTimeout(timeout);
        stop();
        resolve();
      }
    };
    child.stdout.on("data", read);
    child.stderr.on("data", read);
    child.on("error", (e) => {
      clearTimeout(timeout);
      reject(e);
    });
  });
}

/** Builds `entry` (a path below the repository root) as a page and runs it; `onLine` gets its console lines. */
export async function runInWebKit(entry, onLine = (line) => console.log(line)) {
  const out = mkdtempSync(join(tmpdir(), "ql-bench-"));
  try {
    await build({
      root,
      configFile: false,
      logLevel: "error",
      // Libraries of the page read the mode from process.env, which a page does not have.
      define: { "process.env.NODE_ENV": '"production"' },
      build: {
        outDir: out,
        emptyOutDir: true,
        minify: false,
        lib: {
          entry: join(root, entry),
          formats: ["iife"],
          name: "bench",
          fileName: () => "bench.js",
        },
      },
    });
    writeFileSync(join(out, "index.html"), '<!doctype html><meta charset="utf-8"><script src="bench.js"></script>');
    await runPage(`file://${out}/index.html`, onLine);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}
