import { bridgeRows } from "./rows";

bridgeRows((line) => console.log(line));
console.log("done");
