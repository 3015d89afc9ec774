import { Text } from "@codemirror/state";

// The string of a text, built once: saving, comparing and merging may each ask for it.
const strings = new WeakMap<Text, string>();

/**
 * The text as one string. Joined from its lines in one go, so the result is one flat string
 * rather than thousands of pieces the page must join again before it can send or compare it.
 */
export function textString(doc: Text): string {
  let s = strings.get(doc);
  if (s === undefined) {
    s = doc.toJSON().join("\n");
    strings.set(doc, s);
  }
  return s;
}

/** A text of the string, split at LF only, so that its string is the one given. */
export function textOf(s: string): Text {
  const doc = Text.of(s.split("\n"));
  strings.set(doc, s);
  return doc;
}

export function asText(value: Text | string): Text {
  return typeof value === "string" ? textOf(value) : value;
}

/** Whether the text reads as the string, without building the text's own string. */
export function textIs(doc: Text, s: string): boolean {
  if (doc.length !== s.length) return false;
  const known = strings.get(doc);
  if (known !== undefined) return known === s;
  let pos = 0;
  for (const iter = doc.iter(); !iter.next().done; ) {
    if (!s.startsWith(iter.value, pos)) return false;
    pos += iter.value.length;
  }
  return true;
}
