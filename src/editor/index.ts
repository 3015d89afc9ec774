// The editor's Markdown dialect and the text models over it.
export * from "./syntax/markdown";
export * from "./syntax/frontmatter";
export { buildHeadingIndex, headingLineLevel, mayBeFenceLine } from "./syntax/headings";
export { headingIndexOf, headingIndexReady } from "./syntax/headingIndex";
export { anchorForText, escapeAnchorSegment, splitAnchorPath, unescapeAnchorSegment } from "./syntax/anchorPaths";
export { headingAnchor, headingAt, headingTarget, matchHeadingSuffix, resolveHeading } from "./syntax/headingResolve";
export type { HeadingEntry, HeadingResolution } from "./syntax/headingEntry";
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
