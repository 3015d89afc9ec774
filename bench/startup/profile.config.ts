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

// With PROFILE_EXTENSIONS=1: each editor view plugin's making and updates and each state field's
// making, timed in `__qlExtensions` as [kind, name, own ms]; best read from an unminified build.
const TIMED = `window.__qlTimed = (kind, name, run) => {
  const stack = (window.__qlTimedStack ||= []);
  const t0 = performance.now();
  stack.push(0);
  let result;
  try { return (result = run()); } finally {
    const d = performance.now() - t0, inner = stack.pop();
    if (stack.length) stack[stack.length - 1] += d;
    const label = typeof name === "function" ? name(result) : name;
    (window.__qlExtensions ||= []).push([kind, label, d - inner, t0]);
  }
};`;
const nameOfFn = (f: string) => `String(${f}).replace(/\\s+/g, " ").slice(0, 90)`;
const EXTENSION_HOOKS: [RegExp, string, string][] = [
  [
    /@codemirror[\\/]view[\\/]dist[\\/]index\.js$/,
    "this.value = this.spec.plugin.create(view, this.spec.arg);",
    `this.value = __qlTimed("plugin", (v) => (v && v.constructor !== Object ? v.constructor.name + " " : "") + ${nameOfFn("this.spec.plugin.create")}, () => this.spec.plugin.create(view, this.spec.arg));`,
  ],
  [
    /@codemirror[\\/]view[\\/]dist[\\/]index\.js$/,
    "                    this.value.update(update);",
    `                    __qlTimed("plugin update", this.value.constructor.name + " " + ${nameOfFn("this.spec.plugin.create")}, () => this.value.update(update));`,
  ],
  [
    /@codemirror[\\/]view[\\/]dist[\\/]index\.js$/,
    "    measure(flush = true) {",
    "    measure(flush = true) { return __qlTimed(\"measure\", \"EditorView.measure\", () => this.measureTimed(flush)); }\n    measureTimed(flush = true) {",
  ],
  [
    /@codemirror[\\/]state[\\/]dist[\\/]index\.js$/,
    `            create: (state) => {
                state.values[idx] = this.create(state);`,
    `            create: (state) => {
                state.values[idx] = __qlTimed("field", ${nameOfFn("this.createF")}, () => this.create(state));`,
  ],
];

function extensionClock(): Plugin {
  return {
    name: "extension-clock",
    enforce: "post",
    transform(code, id) {
      let out = code;
      for (const [file, find, replace] of EXTENSION_HOOKS) {
        if (!file.test(id)) continue;
        if (out.split(find).length !== 2) throw new Error(`profile: "${find.trim()}" is not in ${id} once`);
        out = out.replace(find, () => replace);
      }
      return out === code ? null : { code: out, map: null };
    },
  };
}

// A beat every time the page's main thread is free, from the page's first script to the first
// frame with the text: where beats follow each other closely, the thread had nothing to do. And
// the time of each frame the page drew meanwhile.
const HEARTBEAT = `<script>(() => {
  const beats = (window.__qlBeats = []);
  const ch = new MessageChannel();
  ch.port1.onmessage = () => {
    beats.push(performance.now());
    if (window.__qlFirstText === undefined && beats.length < 200000) ch.port2.postMessage(0);
  };
  ch.port2.postMessage(0);
  const frames = (window.__qlFrames = []);
  const frame = (at) => {
    frames.push(at);
    if (window.__qlFirstText === undefined) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
})();</script>`;

function heartbeat(): Plugin {
  return {
    name: "heartbeat",
    transformIndexHtml(html) {
      const timed = process.env.PROFILE_EXTENSIONS === "1" ? `<script>${TIMED}</script>` : "";
      return html.replace("<head>", "<head>" + timed + HEARTBEAT);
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
  plugins: [moduleClock(), heartbeat(), chunkList(), ...(process.env.PROFILE_EXTENSIONS === "1" ? [extensionClock()] : [])],
  build: { outDir: OUT, emptyOutDir: true, minify: process.env.PROFILE_MINIFY !== "0" },
});
