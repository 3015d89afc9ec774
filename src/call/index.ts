export * from "./call";
export * from "./errorMessage";
export * from "./notices";
export * from "./channel";
