// A fake shell with a file table behind read_file and write_file, for the document tests.
import { installFakeShell, type Answer } from "../call/testShell";
import { type DocumentStore, useDocumentStore } from "./store";

export interface FakeDisk {
  files: Map<string, string>;
  /** Paths whose next writes fail with this error, until removed. */
  failWrites: Map<string, unknown>;
  /** Holds every write until released, when set. */
  hold: boolean;
  /** When set, a write to a file changed since it was last read or written is refused, as the shell does. */
  checkChanged: boolean;
  release(): void;
  writes(): Array<{ path: string; content: string }>;
  calls: Array<{ cmd: string; args: unknown }>;
  emit(event: string, payload: unknown): void;
  remove(): void;
}

export function installFakeDisk(extra: Record<string, Answer | ((args: unknown) => Answer)> = {}): FakeDisk {
  const files = new Map<string, string>();
  const failWrites = new Map<string, unknown>();
  const held: Array<() => void> = [];
  const disk: Partial<FakeDisk> = { files, failWrites, hold: false, checkChanged: false };
  // What was last read or written of each file.
  const known = new Map<string, string>();
  const writeNow = (a: { path: string; content: string }): Answer => {
    if (failWrites.has(a.path)) return { err: failWrites.get(a.path) };
    const was = known.get(a.path);
    if (disk.checkChanged && was !== undefined && files.has(a.path) && files.get(a.path) !== was) {
      return { err: { code: "FILE_CHANGED", params: { path: a.path } } };
    }
    files.set(a.path, a.content);
    known.set(a.path, a.content);
    return { ok: null };
  };
  const fake = installFakeShell({
    read_file: (args) => {
      const { path } = args as { path: string };
      const content = files.get(path);
      if (content !== undefined) known.set(path, content);
      return content === undefined
        ? { err: { code: "READ_FAILED", params: { path, detail: "not found" } } }
        : { ok: { path, content } };
    },
    paths_exist: (args) => ({ ok: (args as { paths: string[] }).paths.map((p) => files.has(p)) }),
    create_note: (args) => {
      const { path } = args as { path: string };
      if (files.has(path)) return { err: { code: "CREATE_FAILED", params: { path, detail: "File exists" } } };
      files.set(path, "");
      return { ok: null };
    },
    watch_file: { ok: null },
    unwatch_file: { ok: null },
    ...extra,
  });
  // write_file answers asynchronously so holding it can model a slow disk.
  const base = (window as unknown as { __QUILLORY__: { invoke(c: string, a?: unknown): Promise<unknown> } })
    .__QUILLORY__;
  const invoke = base.invoke.bind(base);
  base.invoke = (cmd: string, args?: unknown) => {
    if (cmd !== "write_file") return invoke(cmd, args);
    fake.calls.push({ cmd, args });
    const a = args as { path: string; content: string };
    return new Promise((resolve, reject) => {
      const finish = () => {
        const r = writeNow(a);
        if ("ok" in r) resolve(r.ok);
        else reject(r.err);
      };
      if (disk.hold) held.push(finish);
      else queueMicrotask(finish);
    });
  };
  return Object.assign(disk, {
    release() {
      for (const f of held.splice(0)) f();
    },
    writes: () =>
      fake.calls.filter((c) => c.cmd === "write_file").map((c) => c.args as { path: string; content: string }),
    calls: fake.calls,
    emit: fake.emit,
    remove: fake.remove,
  }) as FakeDisk;
}

/** The document store's state with its text as a string, for matching against expected fields. */
export function shownDoc(): DocumentStore & { currentContent: string } {
  const s = useDocumentStore.getState();
  return { ...s, currentContent: s.currentText() };
}
