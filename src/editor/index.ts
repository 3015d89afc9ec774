// The editor's Markdown dialect and the text models over it.
export * from "./syntax/markdown";
export * from "./syntax/frontmatter";
export * from "./syntax/headings";
export * from "./syntax/table";
export * from "./syntax/lineMarks";
export * from "./editing/lists";
export * from "./core/state";
export * from "../documents/remote";
export * from "../documents/parking";
export * from "./core/theme";
export * from "./core/outline";
export * from "./core/glyphs";
export * from "./live/flash";
export * from "./editing/signposts";
