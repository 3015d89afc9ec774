// What a path opens as, from the one table the native side compiles in.
import table from "../../native/qlr-proto/opens_as.json";

export type OpensAs = "document" | "image";

export const OPENS_AS: { readonly document: readonly string[]; readonly image: readonly string[] } = {
  document: table.document,
  image: table.image,
};

const IMAGE_EXTENSIONS = new Set(OPENS_AS.image.map((e) => e.toLowerCase()));

/** The lower-cased extension of a path in UI form ("/" separators), or "". */
export function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function opensAs(path: string): OpensAs {
  return IMAGE_EXTENSIONS.has(extensionOf(path)) ? "image" : "document";
}
