// The agent bridge's section writes in WebKit's own script engine, the one the page runs on.
// Run by hand:
//   node bench/agent-bridge/webkit.mjs
// WebKit rounds its clock to whole milliseconds, so read the means.
import { runInWebKit } from "../webkit.mjs";

await runInWebKit("bench/agent-bridge/webkit-page.ts");
