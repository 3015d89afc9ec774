// The frontend's layers, bottom first: the one place the order is written. A folder of src/ imports
// its own files and the folders of the layers below its own, never one above; folders that share a
// layer may use each other, as long as no file imports itself round a circle. The files at the top
// of src/ (App.tsx, main.tsx) are the window's root, above everything. Tests and their helpers,
// bench/ and e2e/ may import anything.
const LAYERS = [
  ["lib"],
  ["i18n"],
  ["ground", "call"],
  ["settings", "documents", "editor", "workspace", "agents", "commands", "parts", "updates", "feedback"],
  ["frame"],
];

// The list of the lazily loaded chunks names each chunk by a dynamic import, and a chunk may show
// another lazy chunk: a circle through that list is resolved at run time, after every file has loaded.
const CHUNK_LIST = "^src/ground/lazy\\.tsx$";
const TESTS = "(\\.test\\.tsx?|/test[A-Z][A-Za-z]*\\.tsx?|Testing\\.tsx?)$";
const ROOT = "^src/[^/]+$";
const folders = (layers) => layers.flat().join("|");

const layerRules = LAYERS.map((layer, i) => ({
  name: "layer-" + layer.join("-"),
  comment: `src/{${layer.join(",")}} import only the layers below them: ${folders(LAYERS.slice(0, i)) || "none"}`,
  severity: "error",
  from: { path: `^src/(${layer.join("|")})/`, pathNot: TESTS },
  to: {
    path: [`^src/(${folders(LAYERS.slice(i + 1)) || "$^"})/`, ROOT],
    // A lazily loaded chunk is named where the window asks for it; it is loaded at run time,
    // not needed to load the file that names it.
    dependencyTypesNot: ["dynamic-import"],
  },
}));

/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    {
      name: "no-circular",
      comment: "no file of src/ imports itself round a circle",
      severity: "error",
      from: { path: "^src/", pathNot: [TESTS, CHUNK_LIST] },
      to: { circular: true, viaNot: CHUNK_LIST },
    },
    {
      name: "unlisted-folder",
      comment: "every folder of src/ has its place in LAYERS",
      severity: "error",
      from: { path: "^src/", pathNot: TESTS },
      to: { path: "^src/[^/]+/", pathNot: `^src/(${folders(LAYERS)})/` },
    },
    ...layerRules,
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "^(node_modules|dist|build)/" },
    // Type-only imports are imports of the code's shape too.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: { extensions: [".ts", ".tsx", ".js", ".mjs", ".json"] },
  },
};
