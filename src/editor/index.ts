// The editor's Markdown dialect and the text models over it.
export * from "./markdown";
export * from "./frontmatter";
export * from "./headings";
export * from "./table";
export * from "./lineMarks";
export * from "./lists";
