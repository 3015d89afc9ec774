// A small world for workspace tests: a fake shell whose files are a table of paths and texts,
// with repositories by root, behind the real document store.
import { installFakeShell, type Answer } from "../call/testShell";
import { useDocumentStore } from "../documents/store";
import { editorParking } from "../documents/parking";

export interface World {
  files: Map<string, string>;
  gitRoots: string[];
  shell: ReturnType<typeof installFakeShell>;
  calls(cmd: string): unknown[];
  /** The paths read_file answered, in order. */
  opened(): string[];
  remove(): void;
}

export function makeWorld(
  paths: string[] | Record<string, string> = [],
  options: { gitRoots?: string[]; extra?: Record<string, Answer | ((args: unknown) => Answer)> } = {},
): World {
  const files = new Map<string, string>(Array.isArray(paths) ? paths.map((p) => [p, ""]) : Object.entries(paths));
  const gitRoots = options.gitRoots ?? [];
  const exists = (p: string) => files.has(p) || [...files.keys()].some((f) => f.startsWith(p + "/"));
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
    read_file: (a) => {
      const path = (a as { path: string }).path;
      const content = files.get(path);
      return content === undefined
        ? { err: { code: "READ_FAILED", params: { path, detail: "not found" } } }
        : { ok: { path, content } };
    },
    write_file: (a) => {
      const { path, content } = a as { path: string; content: string };
      files.set(path, content);
      return { ok: null };
    },
    watch_file: { ok: null },
    unwatch_file: { ok: null },
    session_complete: { ok: null },
    sync_tray_state: { ok: null },
    home_refresh: { ok: null },
    ...options.extra,
  });
  useDocumentStore.getState().clear();
  editorParking.clear();
  return {
    files,
    gitRoots,
    shell,
    calls: (cmd) => shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    opened: () => shell.calls.filter((c) => c.cmd === "read_file").map((c) => (c.args as { path: string }).path),
    remove() {
      useDocumentStore.getState().clear();
      shell.remove();
    },
  };
}
