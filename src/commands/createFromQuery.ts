import { call } from "../call/call";
import { noteFileName } from "../workspace/fileOps";
import { opensAs } from "../lib/opensAs";
import { workspace } from "./sources";

export interface QueryTarget {
  /** Sub-folders under the given folder, joined with "/"; empty for none. */
  sub: string;
  name: string;
}

/**
 * What a palette query creates: pieces between slashes, trimmed, empty and "." pieces dropped.
 * A ".." piece would leave the given folder, so such a query creates nothing.
 */
export function queryTarget(text: string): QueryTarget | null {
  const pieces = text
    .split("/")
    .map((p) => p.trim())
    .filter((p) => p !== "" && p !== ".");
  if (pieces.length === 0 || pieces.includes("..")) return null;
  const name = noteFileName(pieces[pieces.length - 1]);
  return { sub: pieces.slice(0, -1).join("/"), name };
}

export function queryCreatable(text: string): boolean {
  if (text.trim() === "") return false;
  const target = queryTarget(text);
  return target !== null && opensAs(target.name) !== "image";
}

function joinPath(dir: string, rest: string): string {
  if (rest === "") return dir;
  return dir.endsWith("/") ? dir + rest : dir + "/" + rest;
}

/** Creates the note a query names under the folder, refreshes the folders up to it and opens it. */
export async function createFromQuery(folder: string, text: string): Promise<void> {
  const target = queryTarget(text);
  if (!target) return;
  const dir = joinPath(folder, target.sub);
  const path = joinPath(dir, target.name);
  await call("create_note", { path }, { onError: "throw" });
  const ws = workspace();
  const dirs = [dir];
  const pieces = target.sub === "" ? [] : target.sub.split("/");
  for (let n = pieces.length - 1; n >= 0; n--) dirs.push(joinPath(folder, pieces.slice(0, n).join("/")));
  for (const d of dirs) await ws.refreshDir(d);
  await ws.openPath(path, { pin: true });
}
