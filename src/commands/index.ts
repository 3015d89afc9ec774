export * from "./framework";
export * from "./keys";
export * from "./host";
export * from "./stores";
export * from "./context";
export * from "./notBuilt";
export * from "./createFromQuery";
