export * from "./framework";
export * from "./keys";
export * from "./host";
