/*
 * Seeded torture schedules for the open document: other programs writing it in every way they
 * do, interleaved with typing, pastes, quits and kills of the real program, each run ending in
 * one check of what survived. Used by e2e/torture.test.ts (a few fixed seeds) and by
 * bench/torture/run (as many seeds as time allows).
 *
 * Every typed run, every paste and every outside write carries a token of its own (a typed run
 * is its token; a paste is checked whole, byte for byte; an outside write adds a line starting
 * with its token). At the end, after a clean quit, every token must be in the document's file or
 * in a file the window named in a notice (a conflict copy), except:
 *  - a token another program replaced: an outside write whose replaced bytes, read from the very
 *    file it replaced just before it wrote, held the token and whose own bytes do not. That loss
 *    is the other program's own act (a rewrite over another, a write-back of an old version, a
 *    recreation over a file the program had just saved);
 *  - a typed token the program was SIGKILLed before it saved: never seen in the document's file
 *    (read every 50 ms) nor in a named copy by the kill.
 * A typed run whose first keys a conflict took into its copy survives when those keys are in a
 * named copy and the rest in the document or a copy.
 * So the last outside version survives, and so does every edit the user made that no other
 * program saw in the file before it wrote its own. Outside writers insert whole lines at line
 * boundaries or after a base line's first words only, so no clean merge may split a token.
 * The outside writers read what they replace through the descriptor they write, or check the
 * file is still the one they read just before their rename; the microseconds between that check
 * and the rename are the one window where a save of the program could be taken for theirs.
 *
 * Nothing may be exposed wider than the document's mode: a conflict copy or a temporary file of
 * the program's is never readable by more than the document was, and a save keeps the mode
 * another program gave the file.
 *
 * A write that lands through a descriptor whose file a save of the program had already replaced
 * (a writer holding the file open across a save) is marked as such, so its loss is told apart.
 * The schedule is a pure function of the seed; the timing of a run is not, so a failure prints
 * the seed, the schedule and the log of what happened.
 */
import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { seededRandom } from "../src/lib/seededRandom";
import { shownText } from "./documentWindow";
import { makeDirs, programPids, startQuillory, type Dirs, type Quillory } from "./harness";

export type Kind =
  | "type"
  | "paste"
  | "bigPaste"
  | "pause"
  | "quit"
  | "term"
  | "kill"
  | "start"
  | "append"
  | "rewrite"
  | "rename"
  | "edit"
  | "clash"
  | "held"
  | "truncate"
  | "writeBack"
  | "writeBackOwn"
  | "recreate"
  | "chmod"
  | "folder";

export interface Step {
  kind: Kind;
  /** Milliseconds waited before the step. */
  wait: number;
  /** The base line written at (-1: the document's start, -2: its end). */
  at?: number;
  size?: number;
  mode?: number;
  /** How long a held descriptor or a gap lasts. */
  hold?: number;
  /** In place, or through a temporary file renamed over the document. */
  via?: "place" | "rename";
  /** Which old version a write-back takes, as a fraction of those known. */
  pick?: number;
}

export interface Schedule {
  seed: number;
  load: boolean;
  steps: Step[];
}

/** The generators a schedule may draw from: every kind, or the ones passing today. */
export const ALL_KINDS: readonly Kind[] = [
  "type", "paste", "bigPaste", "pause", "quit", "term", "kill", "append", "rewrite", "rename", "edit",
  "clash", "held", "truncate", "writeBack", "writeBackOwn", "recreate", "chmod", "folder",
];

const WEIGHTS: Record<Exclude<Kind, "start">, number> = {
  type: 6, paste: 2, bigPaste: 0.15, pause: 1, quit: 0.6, term: 0.6, kill: 0.8, append: 2, rewrite: 1.5,
  rename: 1.5, edit: 1.5, clash: 1.5, held: 1, truncate: 0.8, writeBack: 1, writeBackOwn: 0.6, recreate: 1, chmod: 1, folder: 0.6,
};
const DOWN: readonly Kind[] = ["quit", "term", "kill"];
const USER: readonly Kind[] = ["type", "paste", "bigPaste", "pause", "clash"];
const MODES = [0o600, 0o640, 0o644, 0o664];
export const BASE_LINES = 12;

export const rng = seededRandom;

/** The schedule of a seed: `steps` events drawn from `kinds`, ending with the program running. */
export function makeSchedule(seed: number, steps: number, kinds: readonly Kind[] = ALL_KINDS): Schedule {
  const r = rng(seed);
  const pickInt = (n: number) => Math.floor(r() * n);
  const wait = () => {
    const x = r();
    return x < 0.4 ? pickInt(100) : x < 0.8 ? 100 + pickInt(700) : 800 + pickInt(1700);
  };
  const load = r() < 0.5;
  const out: Step[] = [];
  let down = 0;
  const choose = (allowed: Kind[]): Kind => {
    const total = allowed.reduce((s, k) => s + WEIGHTS[k as Exclude<Kind, "start">], 0);
    let x = r() * total;
    for (const k of allowed) if ((x -= WEIGHTS[k as Exclude<Kind, "start">]) < 0) return k;
    return allowed[allowed.length - 1];
  };
  const usable = kinds.filter((k) => k !== "start") as Kind[];
  while (out.length < steps) {
    let kind: Kind;
    if (down > 0 && (down > 2 || r() < 0.5)) kind = "start";
    else kind = choose(down > 0 ? usable.filter((k) => !DOWN.includes(k) && !USER.includes(k)) : usable);
    const step: Step = { kind, wait: wait() };
    if (kind === "type" || kind === "paste" || kind === "bigPaste" || kind === "rewrite" || kind === "rename" ||
        kind === "edit" || kind === "clash" || kind === "truncate" || kind === "recreate" || kind === "folder") {
      const x = r();
      // The first lines more often, so that edits of both sides meet.
      step.at = x < 0.15 ? -1 : x < 0.35 ? -2 : x < 0.7 ? pickInt(3) : pickInt(BASE_LINES);
      if (kind === "clash" && step.at < 0) step.at = pickInt(3);
    }
    if (kind === "clash") step.hold = pickInt(1000);
    if (kind === "paste") step.size = r() < 0.7 ? 10 + pickInt(300) : 300 + pickInt(20000);
    if (kind === "bigPaste") step.size = 1_000_000 + pickInt(4_000_000);
    if (kind === "chmod" || kind === "recreate" || kind === "folder" || (kind === "rename" && r() < 0.3)) step.mode = MODES[pickInt(MODES.length)];
    if (kind === "held") step.hold = 200 + pickInt(3000);
    if (kind === "truncate" || kind === "recreate") step.hold = pickInt(600);
    if (kind === "writeBack" || kind === "writeBackOwn") {
      step.pick = r();
      step.via = r() < 0.5 ? "place" : "rename";
    }
    out.push(step);
    if (DOWN.includes(kind)) down = 1;
    else if (kind === "start") down = 0;
    else if (down > 0) down++;
  }
  if (down > 0) out.push({ kind: "start", wait: 0 });
  return { seed, load, steps: out };
}

const WORDS = "amber birch cobalt dune ember fern garnet heath iris juniper kelp lichen moss nettle opal pine quill reed sorrel thyme".split(" ");

function filler(r: () => number, size: number): string {
  let s = "";
  while (s.length < size) s += WORDS[Math.floor(r() * WORDS.length)] + " ";
  return s.slice(0, size).trimEnd();
}

export function baseText(): string {
  return Array.from({ length: BASE_LINES }, (_, k) => `base ${k} ${WORDS[k]} ${WORDS[(k * 7) % 20]} stays here.\n`).join("\n");
}

interface Token {
  text: string;
  user: boolean;
  /** Typed key by key: a conflict may take the keys typed so far into its copy. */
  typed?: boolean;
  step: number;
  /** The outside write landed through a descriptor a save had already replaced. */
  orphaned?: boolean;
  /** The file it was written to was replaced by a save before the writer let it go. */
  replacedSoon?: boolean;
}

export interface Outcome {
  ok: boolean;
  events: number;
  problems: string[];
  /** Problems of a class known and mended elsewhere (a writer holding the file across a save). */
  known: string[];
  /** The run could not go on (the program or its page stopped answering): no check was made. */
  broke: string | null;
  log: string[];
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Runs one schedule against the real program; never throws for a loss, only reports it. */
export async function runSchedule(schedule: Schedule): Promise<Outcome> {
  const t0 = Date.now();
  const log: string[] = [];
  const note = (s: string) => log.push(`${String(Date.now() - t0).padStart(6)} ms  ${s}`);
  const problems: string[] = [];
  const dirs: Dirs = makeDirs();
  const dir = path.join(dirs.home, "notes");
  const file = path.join(dir, "a.md");
  fs.mkdirSync(dir, { recursive: true });
  const base = baseText();
  fs.writeFileSync(file, base);
  fs.chmodSync(file, 0o644);
  let mode = 0o644;
  let modesSinceCheck = mode;
  const gone: string[] = [];
  const tokens: Token[] = [];
  const exempt = new Map<string, string>();
  const seenOnDisk = new Set<string>();
  const told = new Set<string>();
  const outsideVersions = new Set<string>([base]);
  // Files (by inode) another program replaced, deleted or moved away: a held descriptor writing
  // into one loses its bytes by that program's act.
  const outsideGone = new Set<number>();
  const goneByOutside = (fd: number, token: Token) => {
    if (!outsideGone.has(fs.fstatSync(fd).ino)) return false;
    if (!exempt.has(token.text)) exempt.set(token.text, "written into a file another program had replaced or moved");
    return true;
  };
  const programVersions: string[] = [];
  const seenFiles = new Set<string>();
  const openFds: Array<{ fd: number; token: Token }> = [];
  const heldWriters: Promise<void>[] = [];
  const children: ChildProcess[] = [];
  const r = rng(schedule.seed ^ 0x5eed);
  let app: Quillory | null = null;
  let tmpCount = 0;
  let n = 0;
  const nextId = () => String(++n).padStart(3, "0");

  const tokensIn = (text: string) => tokens.filter((t) => text.includes(t.text));
  const readDisk = () => {
    try {
      return fs.readFileSync(file, "utf8");
    } catch {
      return null;
    }
  };
  let outsideGap = 0;
  const poll = () => {
    const now = readDisk();
    if (now === null) return;
    for (const t of tokens) if (!seenOnDisk.has(t.text) && now.includes(t.text)) seenOnDisk.add(t.text);
    // A file another program holds truncated is no version the program saved (written back, it
    // would empty the document).
    if (outsideGap === 0 && !outsideVersions.has(now) && !programVersions.includes(now)) programVersions.push(now);
  };
  const poller = setInterval(poll, 50);

  // What another program replaced: tokens the replaced bytes held and its own bytes lack.
  const replaced = (before: string, after: string, step: number) => {
    for (const t of tokensIn(before)) if (!after.includes(t.text) && !exempt.has(t.text)) exempt.set(t.text, `replaced by the outside write of step ${step}`);
    outsideVersions.add(after);
  };
  const outsideToken = (step: number, suffix = "z"): Token => {
    const t: Token = { text: `O${nextId()}${suffix}`, user: false, step };
    tokens.push(t);
    return t;
  };
  // Keeps a writer's descriptor until the next step: a save that replaces the file meanwhile
  // is told apart from one that came later.
  const keepFd = (fd: number, token: Token) => openFds.push({ fd, token });
  const releaseFds = () => {
    for (const { fd, token } of openFds.splice(0)) {
      try {
        if (!goneByOutside(fd, token) && fs.fstatSync(fd).nlink === 0) token.replacedSoon = true;
        fs.closeSync(fd);
      } catch {
        // closed already
      }
    }
  };

  // A line with the token inserted: at the start, the end, or after base line `at`.
  const insertLine = (text: string, at: number | undefined, line: string): string => {
    if (at === undefined || at === -2) return text + (text.endsWith("\n") || text === "" ? "" : "\n") + line + "\n";
    if (at === -1) return line + "\n" + text;
    const i = text.indexOf(`base ${at} `);
    if (i < 0) return text + (text.endsWith("\n") || text === "" ? "" : "\n") + line + "\n";
    const end = text.indexOf("\n", i);
    return end < 0 ? text + "\n" + line + "\n" : text.slice(0, end + 1) + line + "\n" + text.slice(end + 1);
  };
  // A word inserted after base line `at`'s first words, where the user may be typing too.
  const insertWord = (text: string, at: number | undefined, word: string): string => {
    const k = at === undefined || at < 0 ? 0 : at;
    const i = text.indexOf(`base ${k} `);
    if (i < 0) return insertLine(text, -2, word);
    const j = i + `base ${k} `.length;
    return text.slice(0, j) + word + " " + text.slice(j);
  };

  const readFd = (fd: number) => {
    const chunks: Buffer[] = [];
    const buf = Buffer.alloc(1 << 16);
    let at = 0;
    for (;;) {
      const got = fs.readSync(fd, buf, 0, buf.length, at);
      if (got <= 0) break;
      chunks.push(Buffer.from(buf.subarray(0, got)));
      at += got;
    }
    return Buffer.concat(chunks).toString("utf8");
  };

  // In place, through one descriptor: what it replaces is what that descriptor read.
  const writeInPlace = async (step: number, token: Token | null, make: (before: string) => string, gap = 0) => {
    const fd = fs.openSync(file, fs.constants.O_RDWR | fs.constants.O_CREAT, mode);
    const before = readFd(fd);
    const after = make(before);
    if (gap > 0) {
      fs.ftruncateSync(fd, 0);
      outsideGap++;
      await sleep(gap).finally(() => outsideGap--);
    }
    const between = gap > 0 ? readFd(fd) : before;
    fs.ftruncateSync(fd, 0);
    fs.writeSync(fd, after, 0);
    const orphan = fs.fstatSync(fd).nlink === 0 && !(token && goneByOutside(fd, token));
    if (orphan && token) token.orphaned = true;
    replaced(before, after, step);
    if (between !== before) replaced(between, after, step);
    if (token) keepFd(fd, token);
    else fs.closeSync(fd);
    return orphan ? " (landed in a file a save had replaced)" : "";
  };

  // Through a temporary file renamed over the document, as most editors save.
  const writeByRename = (step: number, token: Token | null, make: (before: string) => string, newMode = mode) => {
    for (;;) {
      let before = "";
      let ino = -1;
      try {
        const fd = fs.openSync(file, "r");
        before = readFd(fd);
        ino = fs.fstatSync(fd).ino;
        fs.closeSync(fd);
      } catch {
        // none: the rename makes it
      }
      const after = make(before);
      const tmp = path.join(dir, `.a.md.other~${++tmpCount}`);
      fs.writeFileSync(tmp, after, { mode: newMode });
      fs.chmodSync(tmp, newMode);
      const fd = fs.openSync(tmp, "r");
      const now = fs.statSync(file, { throwIfNoEntry: false })?.ino ?? -1;
      if (now !== ino) {
        // A save came between the read and now: read again, as a careful editor would.
        fs.closeSync(fd);
        fs.unlinkSync(tmp);
        continue;
      }
      fs.renameSync(tmp, file);
      if (ino >= 0) outsideGone.add(ino);
      mode = newMode;
      modesSinceCheck |= mode;
      replaced(before, after, step);
      if (token) keepFd(fd, token);
      else fs.closeSync(fd);
      return;
    }
  };

  const page = <T>(fn: string, ...args: unknown[]): Promise<T> =>
    app!.browser.executeAsync(
      new Function("...a", `const done = a.pop(); const w = window; (async () => { ${fn} })().then(done, (e) => done({ error: String(e) }));`) as (
        ...a: unknown[]
      ) => void,
      ...args,
    ) as Promise<T>;

  const watchNotices = () =>
    app!.browser.execute(() => {
      const w = window as unknown as { __tortureTold?: string[] };
      if (w.__tortureTold) return;
      const seen: string[] = (w.__tortureTold = []);
      const look = () => {
        for (const n of document.querySelectorAll("[data-ql-banner=toast], [data-ql-banner=strip]")) {
          const t = n.textContent ?? "";
          if (!seen.includes(t)) seen.push(t);
        }
      };
      look();
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  const readTold = async () => {
    if (!app) return;
    try {
      const seen = (await app.browser.execute(() => (window as unknown as { __tortureTold?: string[] }).__tortureTold ?? [])) as string[];
      for (const t of seen) {
        const m = /kept in “(.+?)”/.exec(t);
        if (m && !told.has(m[1])) {
          told.add(m[1]);
          note(`told about the copy ${m[1]}`);
        }
      }
    } catch {
      // the page is going
    }
  };
  const copyTexts = () => {
    const texts: string[] = [];
    for (const name of told) {
      for (const folder of [dir, ...gone]) {
        try {
          texts.push(fs.readFileSync(path.join(folder, name), "utf8"));
        } catch {
          // not in this folder
        }
      }
    }
    return texts;
  };

  const checkModes = () => {
    for (const folder of [dir]) {
      let names: string[] = [];
      try {
        names = fs.readdirSync(folder);
      } catch {
        continue;
      }
      for (const name of names) {
        const p = path.join(folder, name);
        const st = fs.statSync(p, { throwIfNoEntry: false });
        if (!st) continue;
        const bits = st.mode & 0o777;
        if (name === "a.md") {
          if (bits & ~modesSinceCheck) problems.push(`the document is mode ${bits.toString(8)}, wider than the ${mode.toString(8)} another program gave it`);
          continue;
        }
        if (!/^a \d+\.md$/.test(name) && !name.endsWith(".ql-tmp")) continue;
        if (seenFiles.has(p)) continue;
        seenFiles.add(p);
        if (bits & ~modesSinceCheck) problems.push(`${name} is mode ${bits.toString(8)}, wider than the document's ${modesSinceCheck.toString(8)}`);
      }
    }
    modesSinceCheck = mode;
  };

  const start = async () => {
    app = await startQuillory({ dirs, args: [file] });
    await app.waitForBoot(90000);
    await app.browser.waitUntil(async () => (await shownText(app!)) !== "", { timeout: 60000, timeoutMsg: "the document never showed" });
    await watchNotices();
    await app.browser.$(".cm-content").click();
  };
  const ended = async (what: string) => {
    const deadline = Date.now() + 30000;
    while (programPids(dirs.home).length > 0) {
      // A notice the window shows while it goes counts as told, if the page still answers.
      await Promise.race([readTold(), sleep(500)]);
      if (Date.now() > deadline) {
        problems.push(`the program did not end after ${what}`);
        for (const pid of programPids(dirs.home)) process.kill(pid, "SIGKILL");
        break;
      }
      await sleep(50);
    }
    await app!.stop();
    app = null;
  };

  // The cursor at the place, then the text: typed as keys, or pasted in one edit.
  const placeCursor = (at: number) =>
    page<number>(
      `const [at] = a;
       const m = await w.__qlAutomation.editorState(); const v = m.currentEditor().view; const doc = v.state.doc.toString();
       let pos = at === -1 ? 0 : doc.length;
       if (at >= 0) { const i = doc.indexOf("base " + at + " "); if (i >= 0) { const e = doc.indexOf("\\n", i); pos = e < 0 ? doc.length : e; } }
       v.dispatch({ selection: { anchor: pos } }); v.focus(); return pos;`,
      at,
    );
  const paste = (at: number, text: string) =>
    page<number>(
      `const [at, text] = a;
       const m = await w.__qlAutomation.editorState(); const v = m.currentEditor().view; const doc = v.state.doc.toString();
       let pos = at === -1 ? 0 : doc.length;
       if (at >= 0) { const i = doc.indexOf("base " + at + " "); if (i >= 0) { const e = doc.indexOf("\\n", i); pos = e < 0 ? doc.length : e; } }
       v.dispatch({ changes: { from: pos, insert: text }, selection: { anchor: pos + text.length }, userEvent: "input.paste" }); return pos;`,
      at,
      text,
    );

  if (schedule.load) {
    // A quarter of the cores: the machine is shared, and the point is a program that waits.
    for (let i = 0; i < Math.max(2, Math.floor(os.cpus().length / 4)); i++) children.push(spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
  }

  let events = 0;
  let broke: string | null = null;
  try {
    await start();
    note(`started${schedule.load ? " under CPU load" : ""}`);
    for (const [i, step] of schedule.steps.entries()) {
      await sleep(step.wait);
      releaseFds();
      events++;
      const at = step.at ?? -2;
      // The file made anew in the step's mode with `line` put into `before`; a save that made it
      // meanwhile is replaced too. Answers what that save had written.
      const makeAgain = (before: string, line: string, t: Parameters<typeof keepFd>[1]) => {
        mode = step.mode!;
        modesSinceCheck |= mode;
        const fd = fs.openSync(file, fs.constants.O_RDWR | fs.constants.O_CREAT, mode);
        const between = readFd(fd);
        const after = insertLine(before, at, line);
        fs.ftruncateSync(fd, 0);
        fs.writeSync(fd, after, 0);
        fs.fchmodSync(fd, mode);
        replaced(before, after, i);
        if (between !== "") replaced(between, after, i);
        keepFd(fd, t);
        return between;
      };
      switch (step.kind) {
        case "type": {
          const t: Token = { text: `T${nextId()}z`, user: true, typed: true, step: i };
          tokens.push(t);
          await placeCursor(at);
          const keys = at === -1 ? `${t.text} ` : ` ${t.text}`;
          for (const c of keys) await app!.browser.keys([c]);
          note(`step ${i}: typed "${keys}" at ${at}`);
          break;
        }
        case "paste":
        case "bigPaste": {
          const id = nextId();
          const body = `P${id}a ${filler(r, step.size!)} P${id}b`;
          const text = at === -1 ? body + " " : " " + body;
          tokens.push({ text: body, user: true, step: i });
          await paste(at, text);
          note(`step ${i}: pasted ${text.length} characters (P${id}) at ${at}`);
          break;
        }
        case "pause":
          note(`step ${i}: paused`);
          break;
        case "quit":
        case "term":
        case "kill": {
          await readTold();
          const [pid] = programPids(dirs.home);
          if (step.kind === "quit") {
            await app!.browser.execute(() => {
              void (window as unknown as { __QUILLORY__: { invoke(c: string): Promise<unknown> } }).__QUILLORY__.invoke("app_quit").catch(() => undefined);
            });
          } else process.kill(pid, step.kind === "term" ? "SIGTERM" : "SIGKILL");
          if (step.kind === "kill") {
            poll();
            const copies = copyTexts();
            for (const t of tokens) {
              if (!t.user || seenOnDisk.has(t.text) || exempt.has(t.text) || copies.some((c) => c.includes(t.text))) continue;
              exempt.set(t.text, `unsaved when the program was killed at step ${i}`);
            }
          }
          await ended(step.kind);
          poll();
          note(`step ${i}: ${step.kind === "quit" ? "app_quit" : step.kind === "term" ? "SIGTERM" : "SIGKILL"}; the program ended`);
          break;
        }
        case "start":
          await start();
          note(`step ${i}: started again`);
          break;
        case "append": {
          const t = outsideToken(i);
          const fd = fs.openSync(file, fs.constants.O_WRONLY | fs.constants.O_APPEND | fs.constants.O_CREAT, mode);
          fs.writeSync(fd, `${t.text} appended by another program\n`);
          if (fs.fstatSync(fd).nlink === 0 && !goneByOutside(fd, t)) t.orphaned = true;
          keepFd(fd, t);
          note(`step ${i}: appended ${t.text}${t.orphaned ? " (landed in a file a save had replaced)" : ""}`);
          break;
        }
        case "held": {
          const a = outsideToken(i, "a");
          const b = outsideToken(i, "b");
          const fd = fs.openSync(file, fs.constants.O_WRONLY | fs.constants.O_APPEND | fs.constants.O_CREAT, mode);
          fs.writeSync(fd, `${a.text} held open by another program\n`);
          note(`step ${i}: a writer holds the file open, wrote ${a.text}`);
          heldWriters.push(
            sleep(step.hold!).then(() => {
              fs.writeSync(fd, `${b.text} written before it closes\n`);
              if (!goneByOutside(fd, b) && fs.fstatSync(fd).nlink === 0) b.orphaned = true;
              fs.closeSync(fd);
              note(`held writer of step ${i} wrote ${b.text} and closed${b.orphaned ? " (into a file a save had replaced)" : ""}`);
            }),
          );
          break;
        }
        case "rewrite": {
          const t = outsideToken(i);
          const how = await writeInPlace(i, t, (b) => insertLine(b, at, `${t.text} rewritten in place`));
          note(`step ${i}: rewrote the file in place with ${t.text} at ${at}${how}`);
          break;
        }
        case "rename": {
          const t = outsideToken(i);
          writeByRename(i, t, (b) => insertLine(b, at, `${t.text} saved through a temporary file`), step.mode ?? mode);
          note(`step ${i}: renamed a new file with ${t.text} at ${at} over it (mode ${mode.toString(8)})`);
          break;
        }
        case "edit": {
          const t = outsideToken(i);
          writeByRename(i, t, (b) => insertWord(b, at, t.text));
          note(`step ${i}: another editor put ${t.text} into base line ${at}`);
          break;
        }
        case "clash": {
          // The user types at a line's end, and before the save another program replaces the
          // line's last word, next to the user's: the same text changed on both sides.
          const k = at < 0 ? 0 : at;
          const u: Token = { text: `T${nextId()}z`, user: true, typed: true, step: i };
          tokens.push(u);
          await placeCursor(k);
          for (const c of ` ${u.text}`) await app!.browser.keys([c]);
          await sleep(step.hold!);
          const t = outsideToken(i);
          writeByRename(i, t, (b) => {
            const i0 = b.indexOf(`base ${k} `);
            if (i0 < 0) return insertLine(b, -2, t.text);
            let e = b.indexOf("\n", i0) < 0 ? b.length : b.indexOf("\n", i0);
            // The last word and its stop, up to where the user's words begin: keys of the user's
            // already saved are no word of the line's (replacing them would cut the token apart).
            let w = b.lastIndexOf(" ", e - 1);
            const last = b.slice(w + 1, e);
            if (w >= i0 && last !== "" && u.text.startsWith(last)) {
              e = w;
              w = b.lastIndexOf(" ", e - 1);
            }
            return w < i0 ? b.slice(0, e) + ` ${t.text}` + b.slice(e) : b.slice(0, w + 1) + t.text + b.slice(e);
          });
          note(`step ${i}: typed " ${u.text}" at ${k}; ${step.hold} ms later another editor replaced the line's last word with ${t.text}`);
          break;
        }
        case "truncate": {
          const t = outsideToken(i);
          const how = await writeInPlace(i, t, (b) => insertLine(b, at, `${t.text} after a truncation`), Math.max(1, step.hold!));
          note(`step ${i}: truncated, waited ${step.hold} ms, wrote ${t.text}${how}`);
          break;
        }
        case "writeBack":
        case "writeBackOwn": {
          poll();
          const now = readDisk();
          // One of the last few versions: an old one would give up nearly every token.
          const pool = (step.kind === "writeBack" ? [...outsideVersions] : programVersions).filter((v) => v !== now).slice(-4);
          if (pool.length === 0) {
            note(`step ${i}: no old version to write back`);
            break;
          }
          const old = pool[Math.floor(step.pick! * pool.length)];
          if (step.via === "place") await writeInPlace(i, null, () => old);
          else writeByRename(i, null, () => old);
          note(`step ${i}: wrote back ${step.kind === "writeBack" ? "an outside" : "a saved"} version of ${old.length} bytes (${tokensIn(old).map((t) => t.text.slice(0, 5)).join(" ")}) ${step.via === "place" ? "in place" : "by rename"}`);
          break;
        }
        case "recreate": {
          const t = outsideToken(i);
          let before = "";
          try {
            before = fs.readFileSync(file, "utf8");
            outsideGone.add(fs.statSync(file).ino);
            fs.unlinkSync(file);
          } catch {
            // gone already
          }
          await sleep(step.hold!);
          const between = makeAgain(before, `${t.text} in the file made again`, t);
          note(`step ${i}: deleted, waited ${step.hold} ms, made it again with ${t.text} (mode ${mode.toString(8)})${between !== "" ? `; a save had made it meanwhile (${between.length} bytes)` : ""}`);
          break;
        }
        case "chmod":
          mode = step.mode!;
          fs.chmodSync(file, mode);
          modesSinceCheck |= mode;
          note(`step ${i}: chmod ${mode.toString(8)}`);
          break;
        case "folder": {
          const t = outsideToken(i);
          const moved = `${dir}.gone${gone.length + 1}`;
          outsideGone.add(fs.statSync(file).ino);
          fs.renameSync(dir, moved);
          gone.push(moved);
          const before = fs.readFileSync(path.join(moved, "a.md"), "utf8");
          fs.mkdirSync(dir, { recursive: true });
          makeAgain(before, `${t.text} in a folder made again`, t);
          note(`step ${i}: moved the folder away and made it again with ${t.text} (mode ${mode.toString(8)})`);
          break;
        }
      }
      poll();
      await readTold();
      checkModes();
    }

    await Promise.all(heldWriters);
    releaseFds();
    if (!app) await start();
    // Settled: the editor shows what the file holds and nothing waits to be saved.
    const deadline = Date.now() + 30000;
    let settled = false;
    while (Date.now() < deadline) {
      const shown = await shownText(app!);
      const dirty = await page<boolean>(`const d = await w.__qlAutomation.documents(); return d.useDocumentStore.getState().dirty;`);
      if (!dirty && shown === readDisk()) {
        settled = true;
        break;
      }
      await sleep(200);
    }
    note(settled ? "settled: the editor shows the file" : "the editor and the file never agreed within 30 s");
    await readTold();
    await app!.browser.execute(() => {
      void (window as unknown as { __QUILLORY__: { invoke(c: string): Promise<unknown> } }).__QUILLORY__.invoke("app_quit").catch(() => undefined);
    });
    await ended("the last app_quit");
    poll();
    checkModes();

    const final = readDisk() ?? "";
    const copies = copyTexts();
    // Copies of the program's that no notice named (by the time it quit or was killed).
    const unnamed: Array<{ name: string; text: string }> = [];
    for (const folder of [dir, ...gone]) {
      for (const name of fs.readdirSync(folder)) {
        if (/^a \d+\.md$/.test(name) && !told.has(name)) unnamed.push({ name: path.relative(dirs.home, path.join(folder, name)), text: fs.readFileSync(path.join(folder, name), "utf8") });
      }
    }
    for (const t of tokens) {
      if (final.includes(t.text) || copies.some((c) => c.includes(t.text))) continue;
      if (exempt.has(t.text)) continue;
      // Keys typed while a conflict replaced the text: the first ones went into its copy.
      const split = t.typed
        ? [...Array(t.text.length - 1).keys()].map((k) => k + 1).find((k) =>
            copies.some((c) => c.includes(t.text.slice(0, k))) && [final, ...copies].some((c) => c.includes(t.text.slice(k))))
        : undefined;
      if (split !== undefined) {
        note(`${t.text} is split by a conflict: "${t.text.slice(0, split)}" in a copy, the rest after it`);
        continue;
      }
      const what = `${t.user ? "the user's" : "another program's"} ${t.text.length > 40 ? t.text.slice(0, 5) + "… (" + t.text.length + " characters)" : t.text} of step ${t.step} (${schedule.steps[t.step].kind}) is in neither the document nor a copy named to the user`;
      const hidden = unnamed.find((c) => c.text.includes(t.text));
      if (hidden) problems.push(`${what}: it is in ${hidden.name}, which no notice named before the program ended`);
      else if (t.orphaned || t.replacedSoon) problems.push(`${what} [written through a descriptor${t.orphaned ? " a save had already replaced" : " whose file a save replaced before the writer let go"}]`);
      else problems.push(what);
    }
    const once = [...new Set(problems)];
    problems.splice(0, problems.length, ...once);
    if (!settled && problems.length > 0) problems.push("the editor never showed what the file held");
    note(`end: ${tokens.length} tokens, ${exempt.size} given up by their own writers or a kill, ${told.size} copies named`);
  } catch (e) {
    broke = `the run broke off at event ${events}: ${(e as Error).stack ?? e}\n${app ? (app as Quillory).output().slice(-3000) : ""}`;
  } finally {
    clearInterval(poller);
    for (const c of children) c.kill("SIGKILL");
    releaseFds();
    await (app as Quillory | null)?.stop();
    for (const pid of programPids(dirs.home)) process.kill(pid, "SIGKILL");
  }
  const known = problems.filter((p) => p.includes("[written through a descriptor"));
  const fresh = problems.filter((p) => !known.includes(p));
  if (fresh.length === 0 && known.length === 0 && broke === null) {
    try {
      fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 200 });
    } catch {
      // left in /tmp
    }
  } else log.push(`folders kept: ${dirs.root}`);
  return { ok: fresh.length === 0 && known.length === 0 && broke === null, events, problems: fresh, known, broke, log };
}

/** The schedule and what happened, for a failure's message. */
export function describe(schedule: Schedule, outcome: Outcome): string {
  return [
    `seed ${schedule.seed}${schedule.load ? " (CPU load)" : ""}: ${outcome.problems.length + outcome.known.length} problems`,
    ...(outcome.broke ? ["  " + outcome.broke] : []),
    ...outcome.problems.map((p) => "  " + p),
    ...outcome.known.map((p) => "  known: " + p),
    "schedule:",
    ...schedule.steps.map((s, i) => `  ${i}: ${JSON.stringify(s)}`),
    "log:",
    ...outcome.log.map((l) => "  " + l),
  ].join("\n");
}
