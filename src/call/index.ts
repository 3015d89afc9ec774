export * from "./call";
export * from "./errorMessage";
export * from "./notices";
export * from "./Banner";
export * from "./NoticeStack";
export * from "./channel";
