// The heading-index timings in WebKit's own script engine, the one the
// program's page runs on. Run by hand:
//   node bench/editor-models/webkit.mjs
// WebKit rounds its clock to whole milliseconds, so read the means.
import { runInWebKit } from "../webkit.mjs";

await runInWebKit("bench/editor-models/webkit-page.ts");
