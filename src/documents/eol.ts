export type Eol = "\n" | "\r\n";

export interface SplitText {
  content: string;
  eol: Eol;
  bom: boolean;
}

const BOM = "\uFEFF";

/**
 * The editor's form of a file's text: no leading byte-order mark and LF line ends. One CR LF is
 * enough to call the file CR LF; a lone CR is left alone.
 */
export function splitEolBom(text: string): SplitText {
  const bom = text.startsWith(BOM);
  let content = bom ? text.slice(1) : text;
  const eol: Eol = content.includes("\r\n") ? "\r\n" : "\n";
  if (eol === "\r\n") content = content.replace(/\r\n/g, "\n");
  return { content, eol, bom };
}

/** The file's form of editor text: every LF as the chosen line end, the mark in front when asked. */
export function joinEolBom(content: string, eol: Eol, bom: boolean): string {
  const body = eol === "\r\n" ? content.replace(/\n/g, "\r\n") : content;
  return bom ? BOM + body : body;
}
