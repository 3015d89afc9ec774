export * from "./eol";
export * from "./diskQueue";
export * from "./store";
