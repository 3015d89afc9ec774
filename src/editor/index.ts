// The editor's Markdown dialect and the text models over it.
export * from "./markdown";
export * from "./frontmatter";
export * from "./headings";
export * from "./table";
export * from "./lineMarks";
export * from "./lists";
export * from "./state";
export * from "../documents/remote";
export * from "../documents/parking";
export * from "./theme";
export * from "./outline";
export * from "./glyphs";
export * from "./flash";
export * from "./signposts";
