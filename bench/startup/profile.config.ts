// The frontend build for bench/startup/profile: the project's own build, with each module's
// top-level code bracketed by two time stamps in `__qlModules` (so the page's boot can be split
// by module), and a list of the build's chunks, their imports and their modules beside it.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { mergeConfig, type Plugin } from "vite";
import base from "../../vite.config.js";

const OUT = process.env.PROFILE_DIST ?? "build-prof/dist";

// A package's modules by their path inside node_modules (the shared install may be a link).
const nameOf = (id: string) =>
  id.includes("node_modules/") ? id.slice(id.lastIndexOf("node_modules/") + 13) : path.relative(process.cwd(), id);

const stamp = (edge: string, id: string) =>
  `;(globalThis.__qlModules ||= []).push([${JSON.stringify(edge + id)}, performance.now()]);\n`;

function moduleClock(): Plugin {
  return {
    name: "module-clock",
    enforce: "post",
    transform(code, id) {
      if (id.startsWith("\0") || !/\.(m?[jt]sx?|cjs)(\?|$)/.test(id) || id.includes("?")) return null;
      return { code: stamp("<", nameOf(id)) + code + "\n" + stamp(">", nameOf(id)), map: null };
    },
  };
}

// A beat every time the page's main thread is free, from the page's first script to the first
// frame with the text: where beats follow each other closely, the thread had nothing to do.
const HEARTBEAT = `<script>(() => {
  const beats = (window.__qlBeats = []);
  const ch = new MessageChannel();
  ch.port1.onmessage = () => {
    beats.push(performance.now());
    if (window.__qlFirstText === undefined && beats.length < 200000) ch.port2.postMessage(0);
  };
  ch.port2.postMessage(0);
})();</script>`;

function heartbeat(): Plugin {
  return {
    name: "heartbeat",
    transformIndexHtml(html) {
      return html.replace("<head>", "<head>" + HEARTBEAT);
    },
  };
}

function chunkList(): Plugin {
  return {
    name: "chunk-list",
    generateBundle(_options, bundle) {
      const chunks: Record<string, unknown> = {};
      for (const [file, c] of Object.entries(bundle)) {
        if (c.type !== "chunk") continue;
        chunks[file] = {
          isEntry: c.isEntry,
          imports: c.imports,
          dynamicImports: c.dynamicImports,
          modules: Object.fromEntries(
            Object.entries(c.modules).map(([m, info]) => [nameOf(m), info.renderedLength]),
          ),
        };
      }
      mkdirSync(path.dirname(OUT), { recursive: true });
      writeFileSync(path.join(path.dirname(OUT), "chunks.json"), JSON.stringify(chunks, null, 1));
    },
  };
}

export default mergeConfig(base, {
  plugins: [moduleClock(), heartbeat(), chunkList()],
  build: { outDir: OUT, emptyOutDir: true },
});
