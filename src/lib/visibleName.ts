// A file name as the file tree draws it: characters that draw nothing, turn the text's direction
// or break the line are shown as their escapes, so no name reads as another.

export interface NamePart {
  text: string;
  /** The part is an escape standing for a character or byte, drawn dimmed. */
  escape: boolean;
}

const NAMED: Record<string, string> = { "\n": "\\n", "\r": "\\r", "\t": "\\t" };

/** Controls, invisible formatting and direction marks (ZWNJ and ZWJ, which scripts and emoji need, kept). */
function hidden(cp: number): boolean {
  return (
    cp <= 0x1f ||
    (cp >= 0x7f && cp <= 0x9f) ||
    cp === 0xad ||
    cp === 0x61c ||
    cp === 0x180e ||
    cp === 0x200b ||
    cp === 0x200e ||
    cp === 0x200f ||
    (cp >= 0x2028 && cp <= 0x202e) ||
    (cp >= 0x2060 && cp <= 0x206f) ||
    cp === 0xfeff ||
    (cp >= 0xfff9 && cp <= 0xfffb) ||
    (cp >= 0xe0000 && cp <= 0xe007f)
  );
}

function escapeOf(ch: string): string {
  const named = NAMED[ch];
  if (named) return named;
  const cp = ch.codePointAt(0)!;
  const hex = cp.toString(16).toUpperCase();
  return cp > 0xffff ? `\\u{${hex}}` : "\\u" + hex.padStart(4, "0");
}

/**
 * The parts of a name to draw. `notUtf8`: the native side escaped the name's bytes that are not
 * UTF-8 as "\xNN" and its backslashes as "\\"; those escapes are read back here.
 */
export function visibleNameParts(name: string, notUtf8 = false): NamePart[] {
  const parts: NamePart[] = [];
  const push = (text: string, escape: boolean) => {
    const last = parts[parts.length - 1];
    if (last && last.escape === escape) last.text += text;
    else parts.push({ text, escape });
  };
  const chars = [...name];
  for (let i = 0; i < chars.length; i++) {
    const ch = chars[i];
    if (notUtf8 && ch === "\\") {
      if (chars[i + 1] === "\\") {
        push("\\", false);
        i++;
        continue;
      }
      if (chars[i + 1] === "x" && i + 3 < chars.length) {
        push(chars.slice(i, i + 4).join(""), true);
        i += 3;
        continue;
      }
    }
    if (hidden(ch.codePointAt(0)!)) push(escapeOf(ch), true);
    else push(ch, false);
  }
  return parts;
}

/** The name as one line of text, its escapes written out (for titles and notices). */
export function visibleName(name: string, notUtf8 = false): string {
  return visibleNameParts(name, notUtf8)
    .map((p) => p.text)
    .join("");
}
