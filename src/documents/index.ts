export * from "./eol";
export * from "./diskQueue";
export * from "./store";
export * from "./reconcile";
export * from "./merge";
