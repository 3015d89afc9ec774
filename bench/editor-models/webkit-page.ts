// The page of webkit.mjs: the heading-index rows, printed to the console.
import { benchDocument, headingRows, timer } from "./headingRows";

const doc = benchDocument();
try {
  console.log(`document: ${(doc.length / 1024).toFixed(0)} KiB, ${doc.split("\n").length} lines`);
  headingRows(timer((line) => console.log(line)), doc);
} catch (e) {
  console.log(`error: ${e instanceof Error ? e.stack ?? e.message : String(e)}`);
}
console.log("done");
