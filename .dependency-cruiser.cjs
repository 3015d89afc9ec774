// The frontend's layers, bottom first: the one place their order is written. Each top-level
// folder of src/ is in one layer: a file imports files of its own folder and of the layers below
// it, never of one above. A layer written as a list holds sibling folders, features that do not
// use each other: a file of one imports nothing of the others. No file imports itself round a
// circle. Dynamic imports count as any other. The files at the top of src/ (App.tsx, main.tsx)
// are the window's root, above every layer. Tests and their helpers, bench/ and e2e/ may import
// anything.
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
  "parts",
  ["palette", "panels", "agents", "settings", "updates", "feedback"],
  "frame",
];

const TESTS = "(\\.test\\.tsx?|/test[A-Z][A-Za-z]*\\.tsx?|Testing\\.tsx?)$";
const ROOT = "^src/[^/]+$";
const folderPath = (folders) => `^src/(${folders.join("|") || "$^"})/`;
const foldersOf = (layers) => layers.flat();

const layerRules = LAYERS.flatMap((layer, i) =>
  [layer].flat().map((folder) => ({
    name: "up-from-" + folder,
    comment: `src/${folder} imports nothing of the layers above it`,
    severity: "error",
    from: { path: folderPath([folder]), pathNot: TESTS },
    to: { path: [folderPath(foldersOf(LAYERS.slice(i + 1))), ROOT] },
  })),
);

const siblingRules = LAYERS.filter(Array.isArray).flatMap((siblings) =>
  siblings.map((folder) => ({
    name: "sibling-from-" + folder,
    comment: `src/${folder} imports nothing of its siblings ${siblings.filter((f) => f !== folder).join(", ")}`,
    severity: "error",
    from: { path: folderPath([folder]), pathNot: TESTS },
    to: { path: folderPath(siblings.filter((f) => f !== folder)) },
  })),
);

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
      from: { path: "^src/", pathNot: TESTS },
      to: { circular: true },
    },
    {
      name: "unlisted-folder",
      comment: "every folder of src/ has its place in LAYERS",
      severity: "error",
      from: { path: "^src/", pathNot: TESTS },
      to: { path: "^src/[^/]+/", pathNot: folderPath(foldersOf(LAYERS)) },
    },
    {
      name: "unlisted-folder-imports",
      comment: "every folder of src/ has its place in LAYERS",
      severity: "error",
      from: { path: "^src/[^/]+/", pathNot: [folderPath(foldersOf(LAYERS)), TESTS] },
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
    ...siblingRules,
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
