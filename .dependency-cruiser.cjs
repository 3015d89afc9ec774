// The frontend's layers, bottom first: the one place their order is written. Each top-level
// folder of src/ is one layer: a file imports files of its own folder and of the folders below it,
// never of one above, and no file imports itself round a circle. The files at the top of src/
// (App.tsx, main.tsx) are the window's root, above every layer. Tests and their helpers, bench/
// and e2e/ may import anything.
const LAYERS = [
  "early",
  "lib",
  "i18n",
  "call",
  "ground",
  "documents",
  "workspace",
  "commands",
  "editor",
  "palette",
  "parts",
  "panels",
  "agents",
  "settings",
  "updates",
  "feedback",
  "frame",
];

const TESTS = "(\\.test\\.tsx?|/test[A-Z][A-Za-z]*\\.tsx?|Testing\\.tsx?)$";
const ROOT = "^src/[^/]+$";
const folderPath = (folders) => `^src/(${folders.join("|") || "$^"})/`;

const layerRules = LAYERS.map((folder, i) => ({
  name: "up-from-" + folder,
  comment: `src/${folder} imports nothing of the folders above it`,
  severity: "error",
  from: { path: folderPath([folder]), pathNot: TESTS },
  // A dynamic import counts as any other: the chunk a file loads lazily is still code it uses.
  to: { path: [folderPath(LAYERS.slice(i + 1)), ROOT] },
}));

/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    {
      name: "no-circular",
      comment: "no file of src/ imports itself round a circle",
      severity: "error",
      from: { path: "^src/", pathNot: TESTS },
      to: { circular: true },
    },
    {
      name: "unlisted-folder",
      comment: "every folder of src/ has its place in LAYERS",
      severity: "error",
      from: { path: "^src/", pathNot: TESTS },
      to: { path: "^src/[^/]+/", pathNot: folderPath(LAYERS) },
    },
    {
      name: "unlisted-folder-imports",
      comment: "every folder of src/ has its place in LAYERS",
      severity: "error",
      from: { path: "^src/[^/]+/", pathNot: [folderPath(LAYERS), TESTS] },
      to: { path: "^src/" },
    },
    {
      name: "registration-from-services",
      comment: "the registration of every command is started by the service list alone",
      severity: "error",
      from: { path: "^src/", pathNot: ["^src/frame/commands/", "^src/frame/services\\.ts$", TESTS] },
      to: { path: "^src/frame/commands/" },
    },
    ...layerRules,
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    exclude: { path: "^(node_modules|dist|build)/" },
    // A type-only import is an import of the code's shape: it counts.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: "tsconfig.json" },
    enhancedResolveOptions: { extensions: [".ts", ".tsx", ".js", ".mjs", ".json"] },
  },
};
