// Key-down cost of the command keys in WebKit's own engine. Run by hand:
//   node bench/keys/run.mjs
// WebKit rounds its clock to whole milliseconds, so read the means over the 100,000 keys.
import { runInWebKit } from "../webkit.mjs";

await runInWebKit("bench/keys/page.ts");
