// The agent bridge's section writes on a 1 MB document, in Node. Run by hand:
//   node bench/agent-bridge/run.mjs
// Target: one planSectionWrite within 16 ms, as it runs on the page's thread.
import { withModules } from "../ssr.mjs";

await withModules(async (load) => {
  const rows = await load("/bench/agent-bridge/rows.ts");
  rows.bridgeRows(console.log);
});
