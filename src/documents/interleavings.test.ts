// Random interleavings of typing, autosave and retry timers, outside changes with and without their
// event, merges and conflict copies, failing writes, switching documents and quitting, run against
// the real document store and merge, with a fake disk lane at the shell's boundary.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../call/testShell";
import type { EditorHandle } from "../ground/editorHandle";
import { seededRandom } from "../lib/seededRandom";

const A = "/n/a.md";
const B = "/n/b.md";
const DOCS = [A, B];
const LINES = 6;
// The shell runs these one at a time, in the order they were sent (the disk lane).
const LANE = new Set(["read_file", "write_file", "create_note", "paths_exist", "keep_unsaved", "drop_kept"]);

type Store = typeof import("./store");
type Reconcile = typeof import("./reconcile");

interface Request {
  cmd: string;
  args: Record<string, unknown>;
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

/** The disk behind the lane, as the shell keeps it: what it last read or wrote of each file. */
class FakeLane {
  files = new Map<string, string>();
  known = new Map<string, string>();
  queue: Request[] = [];
  failing = false;
  auto = false;
  kept: Array<{ path: string; content?: string; copy?: string }> = [];
  faults: string[] = [];
  answered: string[] = [];
  // Each file's texts as written, in the order they landed.
  written = new Map<string, string[]>();
  // The outside tokens each file holds, by what the other program wrote.
  outside = new Map<string, Set<string>>();

  send(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return new Promise((resolve, reject) => {
      this.queue.push({ cmd, args, resolve, reject });
      if (this.auto) queueMicrotask(() => this.step(Infinity));
    });
  }

  step(n: number): void {
    for (let i = 0; i < n; i++) {
      const r = this.queue.shift();
      if (!r) return;
      const answer = this.answer(r.cmd, r.args);
      const what = "ok" in answer ? "ok" : ((answer.err as { code?: string }).code ?? "failed");
      const text = typeof r.args.content === "string" ? ` ${JSON.stringify(r.args.content)}` : "";
      this.answered.push(`  ${r.cmd} ${String(r.args.path ?? "")}${text}: ${what}`);
      if ("ok" in answer) r.resolve(answer.ok);
      else r.reject(answer.err);
    }
  }

  answer(cmd: string, args: Record<string, unknown>): { ok: unknown } | { err: unknown } {
    const path = args.path as string;
    switch (cmd) {
      case "read_file": {
        const content = this.files.get(path);
        if (content === undefined) return { err: { code: "READ_FAILED", params: { path, detail: "not found" } } };
        this.known.set(path, content);
        return { ok: { path, content } };
      }
      case "write_file": {
        const content = args.content as string;
        if (this.failing) return { err: { code: "SAVE_FAILED", params: { path, detail: "No space left on device" } } };
        const was = this.files.get(path);
        if (this.known.has(path) && was !== undefined && was !== this.known.get(path)) {
          return { err: { code: "FILE_CHANGED", params: { path } } };
        }
        // Another program's change the file held when it was written over must be in the new text.
        for (const t of this.outside.get(path) ?? []) {
          if (was?.includes(t) && !content.includes(t)) this.faults.push(`${t} written over in ${path}`);
        }
        this.files.set(path, content);
        this.known.set(path, content);
        this.written.set(path, [...(this.written.get(path) ?? []), content]);
        return { ok: null };
      }
      case "create_note":
        if (this.files.has(path)) return { err: { code: "CREATE_FAILED", params: { path, detail: "File exists" } } };
        this.files.set(path, "");
        this.known.set(path, "");
        return { ok: null };
      case "paths_exist":
        return { ok: (args.paths as string[]).map((p) => this.files.has(p)) };
      case "keep_unsaved":
        this.kept.push({ path, content: args.content as string | undefined, copy: args.copy as string | undefined });
        return { ok: `k${this.kept.length}` };
      case "drop_kept":
        return { ok: null };
    }
    return { err: `Command ${cmd} not found` };
  }

  /** Another program appends its token to a line of the file, as one whole write. */
  writeOutside(path: string, line: number, token: string): void {
    const lines = this.files.get(path)!.split("\n");
    const at = line % (lines.length - 1);
    const cr = lines[at].endsWith("\r");
    lines[at] = cr ? `${lines[at].slice(0, -1)} ${token}\r` : `${lines[at]} ${token}`;
    this.files.set(path, lines.join("\n"));
    let set = this.outside.get(path);
    if (!set) this.outside.set(path, (set = new Set()));
    set.add(token);
  }
}

// jsdom lays nothing out; the editor's measuring only needs empty answers.
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

let lane: FakeLane;
let remove: () => void;

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  lane = new FakeLane();
  const fake = installFakeShell({ watch_file: { ok: null }, unwatch_file: { ok: null } });
  const q = (window as unknown as { __QUILLORY__: { invoke(c: string, a?: unknown): Promise<unknown> } }).__QUILLORY__;
  const direct = q.invoke.bind(q);
  q.invoke = (cmd, args) => (LANE.has(cmd) ? lane.send(cmd, (args ?? {}) as Record<string, unknown>) : direct(cmd, args));
  remove = fake.remove;
});
afterEach(() => {
  remove();
  vi.useRealTimers();
});

interface Run {
  log: string[];
  typed: Map<string, string[]>;
  lostAtQuit: string[];
}

function copiesOf(path: string): string[] {
  const stem = path.replace(/\.md$/, "");
  return [...lane.files.keys()].filter((p) => p.startsWith(stem + " ") && p.endsWith(".md"));
}

// The document's file and the copies beside it.
function textsOf(path: string): string[] {
  return [lane.files.get(path) ?? "", ...copiesOf(path).map((c) => lane.files.get(c)!)];
}

const tokensIn = (text: string) => text.match(/<u\d+>/g) ?? [];

// The second document has a byte-order mark and CR LF line ends, which every write keeps.
function initial(path: string): string {
  const lines = Array.from({ length: LINES }, (_, i) => `${path} line ${i}`);
  return path === B ? "\uFEFF" + lines.join("\r\n") + "\r\n" : lines.join("\n") + "\n";
}

// Fresh store and merge modules, the documents on disk, the first one open, the lane answering
// only when told.
async function fresh() {
  vi.resetModules();
  const store: Store = await import("./store");
  const reconcile: Reconcile = await import("./reconcile");
  const doc = () => store.useDocumentStore.getState();
  for (const d of DOCS) lane.files.set(d, initial(d));
  lane.auto = true;
  await doc().openFile(A);
  lane.auto = false;
  return { store, reconcile, doc };
}

// An editor that shows the open document as the window's does, with its history: typed into, it
// reports to the store; merges reach it as remote edits; a switch loads the store's text into it.
async function showInEditor(store: Store) {
  // Of the same module instances as the store's, which were loaded afresh.
  const { setCurrentEditor } = await import("../ground/editorHandle");
  const { history } = await import("@codemirror/commands");
  const { EditorState } = await import("@codemirror/state");
  const { EditorView } = await import("@codemirror/view");
  const doc = () => store.useDocumentStore.getState();
  let docPath = doc().path;
  const state = () =>
    EditorState.create({
      doc: doc().currentText(),
      extensions: [history(), EditorView.updateListener.of((u) => u.docChanged && doc().onEdit(u.state.doc))],
    });
  const view = new EditorView({ state: state(), parent: document.body.appendChild(document.createElement("div")) });
  const editor: EditorHandle = {
    view,
    getDoc: () => view.state.doc.toString(),
    mode: "source",
    get docPath() {
      return docPath;
    },
    setMode: () => {},
    setDocPath: (p) => void (docPath = p),
    syncAmbient: () => {},
    destroy: () => view.destroy(),
  };
  setCurrentEditor(editor);
  let shown = doc().docVersion;
  const stop = store.useDocumentStore.subscribe((s) => {
    if (s.docVersion === shown) return;
    shown = s.docVersion;
    // Loaded once the switch is done, with the text it left in the store.
    queueMicrotask(() => {
      docPath = doc().path;
      view.setState(state());
    });
  });
  return {
    editor,
    remove() {
      stop();
      setCurrentEditor(null);
      view.destroy();
    },
  };
}

async function runOne(seed: number, steps: number): Promise<Run> {
  const { store, reconcile, doc } = await fresh();
  // Some runs type into an editor (loading its modules afresh is slow); the rest hand the store
  // its text.
  const shown = seed % 25 === 0 ? await showInEditor(store) : null;
  const rnd = seededRandom(seed);
  const pick = (n: number) => Math.floor(rnd() * n);
  const log: string[] = [];
  const typed = new Map<string, string[]>(DOCS.map((d) => [d, []]));
  const lostAtQuit: string[] = [];
  let n = 0;
  const settle = () => vi.advanceTimersByTimeAsync(0);
  for (let i = 0; i < steps; i++) {
    const r = rnd();
    const open = doc().path;
    if (r < 0.3 && open !== null) {
      // Typing: a token of its own at the end of a line.
      const token = `<u${n++}>`;
      const lines = doc().currentText().split("\n");
      const at = pick(Math.max(1, lines.length - 1));
      if (shown) {
        const line = shown.editor.view.state.doc.line(at + 1);
        shown.editor.view.dispatch({ changes: { from: line.to, insert: ` ${token}` }, userEvent: "input.type" });
      } else {
        lines[at] += ` ${token}`;
        doc().onEdit(lines.join("\n"));
      }
      typed.get(open)!.push(token);
      log.push(`type ${token} into ${open} line ${at}`);
    } else if (r < 0.5) {
      const k = 1 + pick(3);
      lane.step(k);
      log.push(`lane answers ${k}`, ...lane.answered.splice(0));
    } else if (r < 0.62) {
      const ms = [0, 100, 300, 1000, 1500, 5000][pick(6)];
      await vi.advanceTimersByTimeAsync(ms);
      log.push(`wait ${ms} ms`);
    } else if (r < 0.74) {
      // Another program changes a document; the watcher tells of the open one, mostly.
      const path = DOCS[pick(2)];
      const token = `<o${n++}>`;
      lane.writeOutside(path, pick(LINES), token);
      const told = path === open && rnd() < 0.8;
      if (told) reconcile.onFileChanged({ path, exists: true });
      log.push(`outside ${token} into ${path}${told ? " with its event" : ""}`);
    } else if (r < 0.8) {
      lane.failing = !lane.failing;
      log.push(`disk ${lane.failing ? "full" : "has room"}`);
    } else if (r < 0.88) {
      void doc().flush();
      log.push("flush");
    } else if (r < 0.95) {
      const to = open === A ? B : A;
      void doc()
        .openFile(to)
        .catch(() => {});
      log.push(`open ${to}`);
    } else {
      // Should the program end once it may: what was typed before is in a file, a copy or kept.
      const before = DOCS.map((d) => [d, [...typed.get(d)!]] as const);
      void store.beforeLeaving(false).then((may) => {
        if (!may) return;
        for (const [path, tokens] of before) {
          const texts = [...textsOf(path), ...lane.kept.filter((k) => k.path === path).map((k) => k.content ?? "")];
          const lost = tokens.filter((t) => !texts.some((x) => x.includes(t)));
          if (lost.length > 0) lostAtQuit.push(`${lost.join(" ")} of ${path} at quit ${i}`);
        }
      });
      log.push(`quit asked (${i})`);
    }
    await settle();
  }

  // Room on the disk, the lane answering as it goes, every timer run: all of it settles.
  log.push("settle");
  lane.failing = false;
  lane.auto = true;
  lane.step(Infinity);
  for (let i = 0; i < 6; i++) await vi.advanceTimersByTimeAsync(10_000);
  // A left document whose file another program changed takes that change in when it is opened.
  for (const path of [B, A]) await doc().openFile(path);
  for (let i = 0; i < 3; i++) await vi.advanceTimersByTimeAsync(10_000);
  const left = await store.beforeLeaving(false);
  for (let i = 0; i < 3; i++) await vi.advanceTimersByTimeAsync(10_000);
  log.push(...lane.answered.splice(0));
  expect(left, log.join("\n")).toBe(true);
  if (shown) {
    expect(shown.editor.getDoc(), log.join("\n")).toBe(doc().currentText());
    shown.remove();
  }
  return { log, typed, lostAtQuit };
}

it("whatever the interleaving, every edit reaches its file or a copy beside it, and no outside change is written over", async () => {
  const first = Number(process.env.SEED0 ?? 1);
  const last = Number(process.env.SEED1 ?? 150);
  // Seeds that once found a fault run every time.
  const seeds = [...Array.from({ length: last - first + 1 }, (_, i) => first + i), 414];
  for (const seed of seeds) {
    const { log, typed, lostAtQuit } = await runOne(seed, 60);
    const why = `seed ${seed}:\n${log.join("\n")}`;
    const store: Store = await import("./store");
    const s = store.useDocumentStore.getState();
    expect(lane.faults, why).toEqual([]);
    expect(lostAtQuit, why).toEqual([]);
    for (const path of DOCS) {
      const file = lane.files.get(path)!;
      const texts = textsOf(path);
      const lost = typed.get(path)!.filter((t) => !texts.some((x) => x.includes(t)));
      expect({ path, lost }, why).toEqual({ path, lost: [] });
      const gone = [...(lane.outside.get(path) ?? [])].filter((t) => !file.includes(t));
      expect({ path, gone }, why).toEqual({ path, gone: [] });
      // Each write holds what the one before it held, but for text kept in a copy instead.
      const copied = new Set(texts.slice(1).flatMap(tokensIn));
      const writes = lane.written.get(path) ?? [];
      const dropped = writes.slice(1).flatMap((w, k) => {
        const had = new Set(tokensIn(w));
        return tokensIn(writes[k]).filter((t) => !had.has(t) && !copied.has(t)).map((t) => `${t} after write ${k}`);
      });
      expect({ path, dropped }, why).toEqual({ path, dropped: [] });
    }
    expect(lane.files.get(B)!.startsWith("\uFEFF") && !/[^\r]\n/.test(lane.files.get(B)!), why).toBe(true);
    // The open document's newest text is what its file holds: no older write landed last.
    const { splitEolBom } = await import("./eol");
    expect({ file: splitEolBom(lane.files.get(s.path!)!).content, dirty: s.dirty, error: s.saveError }, why).toEqual({
      file: s.currentText(),
      dirty: false,
      error: null,
    });
    expect(store.hasUnsavableText(), why).toBe(false);
    lane = new FakeLane();
  }
}, 600_000);

// The interleavings above found these; each is shown here on its own.
describe("a save's text", () => {
  const settle = () => vi.advanceTimersByTimeAsync(0);

  it("asked before the document is left is never older than the text a save before it wrote", async () => {
    const { doc } = await fresh();
    const { saveText } = await import("./diskQueue");
    void saveText("/n/other.md", "x");
    await settle();
    doc().onEdit(initial(A) + "one\n");
    void doc().flush();
    doc().onEdit(initial(A) + "one\ntwo\n");
    void doc().flush();
    doc().onEdit(initial(A) + "one\ntwo\nthree\n");
    // The first save's turn takes the newest text; the second's comes once the document is left.
    lane.step(1);
    await settle();
    doc().clear();
    lane.auto = true;
    lane.step(Infinity);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(lane.files.get(A)).toBe(initial(A) + "one\ntwo\nthree\n");
  });

  it("typed while the next document is read is written to its file", async () => {
    const { doc } = await fresh();
    const opening = doc().openFile(B);
    await settle();
    doc().onEdit(initial(A) + "typed as B was read\n");
    lane.auto = true;
    lane.step(Infinity);
    await opening;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(doc().path).toBe(B);
    expect(lane.files.get(A)).toBe(initial(A) + "typed as B was read\n");
  });

  it("left with a document that is opened again as the program quits is written before it may end", async () => {
    const { doc, store } = await fresh();
    lane.failing = true;
    doc().onEdit(initial(A) + "left\n");
    lane.auto = true;
    await doc().openFile(B);
    lane.auto = false;
    lane.failing = false;
    doc().dismissSaveError();
    const opening = doc().openFile(A);
    await settle();
    doc().onEdit(doc().currentText() + "b\n");
    // The quit's flush of the second document ends after the first was read and switched to.
    const quitting = store.beforeLeaving(false);
    await settle();
    lane.step(1);
    await opening;
    lane.auto = true;
    lane.step(Infinity);
    expect(await quitting).toBe(true);
    expect(lane.kept).toEqual([]);
    expect(lane.files.get(A)).toBe(initial(A) + "left\n");
    expect(lane.files.get(B)).toContain("b\r\n");
  });
});
