// The page's one path form ("/" separators only) and the rule of which home a file belongs to.

export type HomeKind = "opened" | "git" | "passing" | "default";

export const HOME_KINDS: readonly HomeKind[] = ["opened", "git", "passing", "default"];

export interface HomeChoice {
  root: string;
  kind: HomeKind;
}

export function isHomeKind(v: unknown): v is HomeKind {
  return typeof v === "string" && (HOME_KINDS as readonly string[]).includes(v);
}

/**
 * The UI form of a native path. Linux paths have it already: "/" is the only separator and a
 * backslash is an ordinary character of a name, so nothing is rewritten (turning one into "/"
 * would name another file: `..\x.md` would be one folder up).
 */
export function toUiPath(text: string): string {
  return text;
}

/** Drops one trailing "/" unless the path is a single character. */
export function trimSlash(path: string): string {
  return path.length > 1 && path.endsWith("/") ? path.slice(0, -1) : path;
}

/**
 * A home's root as the store keeps it: every trailing "/" dropped ("/" stays). The native home
 * model names roots this way, so storage keys and change events agree.
 */
export function rootOf(path: string): string {
  const ui = toUiPath(path);
  let end = ui.length;
  while (end > 1 && ui[end - 1] === "/") end--;
  return ui.slice(0, end);
}

export function parentDir(path: string): string {
  const at = path.lastIndexOf("/");
  return at <= 0 ? "/" : path.slice(0, at);
}

export function isUnderRoot(path: string, root: string): boolean {
  const r = trimSlash(root);
  if (r === "/") return path.startsWith("/");
  return path === r || path.startsWith(r + "/");
}

export function sameRoot(path: string, root: string): boolean {
  if (root === "") return false;
  return trimSlash(path) === trimSlash(root);
}

export function homeKindFor(
  root: string,
  defaultRoot: string | null | undefined,
  existing: HomeKind | null | undefined,
  next: HomeKind,
): HomeKind {
  if (defaultRoot !== null && defaultRoot !== undefined && trimSlash(root) === trimSlash(defaultRoot)) return "default";
  if (!existing) return next;
  if (next === "opened" && existing !== "default") return "opened";
  return existing;
}

/** The home of a file: the deepest opened home or git root holding it; a tie goes to the opened home. */
export function resolveHomeFor(
  path: string,
  openedRoots: readonly string[],
  gitRootOf: (path: string) => string | null | undefined,
  defaultRoot: string | null | undefined,
): HomeChoice {
  let opened: string | null = null;
  for (const raw of openedRoots) {
    const r = trimSlash(raw);
    if (r === path || !isUnderRoot(path, r)) continue;
    if (opened === null || r.length > opened.length) opened = r;
  }
  const g = gitRootOf(path);
  const git = g ? trimSlash(g) : null;
  let result: HomeChoice;
  if (opened !== null && (git === null || opened.length >= git.length)) result = { root: opened, kind: "opened" };
  else if (git !== null) result = { root: git, kind: "git" };
  else result = { root: parentDir(path), kind: "passing" };
  if (defaultRoot !== null && defaultRoot !== undefined && result.root === trimSlash(defaultRoot)) {
    result = { root: result.root, kind: "default" };
  }
  return result;
}

export function homeName(root: string): string {
  const r = trimSlash(root);
  const name = r.slice(r.lastIndexOf("/") + 1);
  return name === "" ? r : name;
}

export function homeParentHint(root: string): string {
  const r = trimSlash(root);
  const at = r.lastIndexOf("/");
  const parts = (at < 0 ? "" : r.slice(0, at)).split("/").filter((p) => p !== "");
  return parts.length === 0 ? "/" : parts.slice(-2).join("/");
}

export function newNoteNames(kind: HomeKind, date: string, count = 100): string[] {
  const base = kind === "default" ? date : "Untitled";
  const names = [base + ".md"];
  for (let n = 2; n <= count; n++) names.push(`${base} ${n}.md`);
  return names;
}

export function localDate(date: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function pickNextHome(
  summaries: readonly { root: string; lastActive: number }[],
  excluded: string,
  fallback: string,
): string {
  const rest = summaries.filter((s) => s.root !== excluded);
  // Array.prototype.sort is stable: equal times keep their order.
  rest.sort((a, b) => b.lastActive - a.lastActive);
  return rest.length > 0 ? rest[0].root : fallback;
}

export function isUntitledWithText(path: string | null | undefined, text: string): boolean {
  return !path && text !== "";
}

/** The folders between a root and a path below it, nearest the root first; never the root itself. */
export function foldersBetween(root: string, path: string): string[] {
  const r = trimSlash(root);
  if (path === r || !isUnderRoot(path, r)) return [];
  const out: string[] = [];
  let dir = parentDir(path);
  while (dir.length > r.length && isUnderRoot(dir, r)) {
    out.unshift(dir);
    dir = parentDir(dir);
  }
  return out;
}

/** The path with `from` (or a folder of it) replaced by `to`, or null when it is not under `from`. */
export function remapUnder(path: string, from: string, to: string): string | null {
  if (path === from) return to;
  if (path.startsWith(from + "/")) return to + path.slice(from.length);
  return null;
}

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}
