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

// The list of the lazily loaded chunks names each chunk by a dynamic import, and a chunk may show
// another lazy chunk: a circle through that list closes at run time, after every file has loaded.
const CHUNK_LIST = "^src/ground/lazy\\.tsx$";
const TESTS = "(\\.test\\.tsx?|/test[A-Z][A-Za-z]*\\.tsx?|Testing\\.tsx?)$";
const ROOT = "^src/[^/]+$";
const folderPath = (folders) => `^src/(${folders.join("|") || "$^"})/`;

const layerRules = LAYERS.map((folder, i) => ({
  name: "up-from-" + folder,
  comment: `src/${folder} imports nothing of the folders above it`,
  severity: "error",
  from: { path: folderPath([folder]), pathNot: TESTS },
  to: {
    path: [folderPath(LAYERS.slice(i + 1)), ROOT],
    // A lazily loaded chunk is named by the file that asks for it and loaded at run time: the
    // file does not need it to load.
    dependencyTypesNot: ["dynamic-import"],
  },
}));

// Inside the editor's layer, its sub-folders, bottom first, under the same rule: a file imports
// files of its own sub-folder and of those below it, never of one above, nor the editor's face
// (src/editor/index.ts), which is above them all. Dynamic imports count here too.
const EDITOR_FOLDERS = ["syntax", "core", "live", "widgets", "editing", "host"];
const editorPath = (folders) => `^src/editor/(${folders.join("|") || "$^"})/`;
const EDITOR_FACE = "^src/editor/[^/]+$";

const editorRules = [
  ...EDITOR_FOLDERS.map((folder, i) => ({
    name: "up-from-editor-" + folder,
    comment: `src/editor/${folder} imports nothing of the editor's sub-folders above it, nor its face`,
    severity: "error",
    from: { path: editorPath([folder]), pathNot: TESTS },
    to: { path: [editorPath(EDITOR_FOLDERS.slice(i + 1)), EDITOR_FACE] },
  })),
  {
    name: "unlisted-editor-folder",
    comment: "every file of src/editor/ but its face has its place in EDITOR_FOLDERS",
    severity: "error",
    from: { path: "^src/", pathNot: TESTS },
    to: { path: "^src/editor/", pathNot: [editorPath(EDITOR_FOLDERS), "^src/editor/index\\.ts$"] },
  },
];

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
    ...editorRules,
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
