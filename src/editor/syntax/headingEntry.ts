// The entry of a heading index, and what resolving a heading path against one answers.
export interface HeadingEntry {
  text: string;
  level: number;
  path: string;
  segments: string[];
  anchor: string | null;
  fromLine: number;
  toLine: number;
  from: number;
  bodyFrom: number;
  to: number;
}

export type HeadingResolution =
  | { kind: "hit"; heading: HeadingEntry }
  | { kind: "ambiguous"; candidates: HeadingEntry[] }
  | { kind: "notFound" };
