// A small world for workspace tests: a fake shell whose files are a set of paths, repositories
// by root, and a document store stand-in that opens what exists.
import { installFakeShell, type Answer } from "../call/testShell";
import { setDocumentLink, setParkingLink, type DocumentLink } from "./links";

export interface World {
  files: Set<string>;
  gitRoots: string[];
  opened: string[];
  parked: Array<[string, string]>;
  doc: { path: string | null };
  shell: ReturnType<typeof installFakeShell>;
  calls(cmd: string): unknown[];
  remove(): void;
}

export function makeWorld(
  paths: string[] = [],
  options: { gitRoots?: string[]; extra?: Record<string, Answer | ((args: unknown) => Answer)> } = {},
): World {
  const files = new Set(paths);
  const gitRoots = options.gitRoots ?? [];
  const exists = (p: string) => files.has(p) || [...files].some((f) => f.startsWith(p + "/"));
  const shell = installFakeShell({
    paths_exist: (a) => ({ ok: (a as { paths: string[] }).paths.map(exists) }),
    git_root_of: (a) => {
      const path = (a as { path: string }).path;
      const root = [...gitRoots].sort((x, y) => y.length - x.length).find((r) => path === r || path.startsWith(r + "/"));
      return { ok: { path, root: root ?? null } };
    },
    open_image: (a) => {
      const path = (a as { path: string }).path;
      return exists(path) ? { ok: { path } } : { err: { code: "NOT_FOUND", params: { path } } };
    },
    session_complete: { ok: null },
    sync_tray_state: { ok: null },
    home_refresh: { ok: null },
    ...options.extra,
  });
  const world: World = {
    files,
    gitRoots,
    opened: [],
    parked: [],
    doc: { path: null },
    shell,
    calls: (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    remove() {
      shell.remove();
      setDocumentLink(null);
    },
  };
  const pathListeners = new Set<(p: string | null) => void>();
  const setPath = (p: string | null) => {
    if (world.doc.path === p) return;
    world.doc.path = p;
    for (const fn of [...pathListeners]) fn(p);
  };
  const link: DocumentLink = {
    path: () => world.doc.path,
    flush: () => Promise.resolve(),
    async openFile(path) {
      if (!files.has(path)) throw { code: "READ_FAILED", params: { path, detail: "gone" } };
      world.opened.push(path);
      setPath(path);
      return "";
    },
    clear: () => setPath(null),
    discard: () => {},
    onPathChange(fn) {
      pathListeners.add(fn);
      return () => pathListeners.delete(fn);
    },
  };
  setDocumentLink(link);
  setParkingLink({ drop: (p, r) => world.parked.push([p, r]), rekey: () => {} });
  return world;
}
