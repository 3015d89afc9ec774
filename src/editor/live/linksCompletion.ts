// Completion that helps to write links: headings after "](#", files after "](",
// and whole links after "[[" or "【【".
import {
  acceptCompletion,
  autocompletion,
  completionStatus,
  startCompletion,
  type Completion,
  type CompletionContext,
  type CompletionResult,
} from "@codemirror/autocomplete";
import { Prec, type EditorState, type Extension } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import { relativeLink } from "./attachments";
import { fuzzyScore } from "../../workspace/fuzzy";
import { getHomeFiles } from "../../workspace/homeFeed";
import { anchorForText } from "../syntax/anchorPaths";
import { headingIndexOf } from "../syntax/headingIndex";
import { encodeLinkDestination } from "./links";
import { docDirOf, fillEditorSlot } from "../core/state";

export interface LinkCompletionOptions {
  docDir: string | null;
  getFolder: () => string | null;
  /** The search folder's files, relative to it; the home's cached list by default. */
  listFiles?: (folder: string) => Promise<readonly string[]>;
}

export type LinkQuery =
  | { mode: "heading"; query: string; from: number }
  | { mode: "file"; query: string; from: number; images: boolean; emptyText: boolean; bracket: number }
  | { mode: "wiki"; query: string; from: number };

const WIKI = /(?:\[|【){2}([^[\]【】]*)$/;
const IMAGE_FILE = /\.(png|jpe?g|gif|webp|svg|bmp|avif|ico|tiff?)$/i;

/** What the text before the cursor asks to complete, or null. */
export function linkQueryAt(state: EditorState, pos: number): LinkQuery | null {
  const line = state.doc.lineAt(pos);
  const before = line.text.slice(0, pos - line.from);
  const open = before.lastIndexOf("](");
  if (open >= 0 && !before.slice(open + 2).includes(")")) {
    const query = before.slice(open + 2);
    if (query.startsWith("#")) return { mode: "heading", query: query.slice(1), from: pos - query.length + 1 };
    if (query.includes("#")) return null;
    const head = before.slice(0, open);
    const start = head.lastIndexOf("[");
    const images = start > 0 && head[start - 1] === "!" && !head.slice(start + 1).includes("]");
    return { mode: "file", query, from: pos - query.length, images, emptyText: head.endsWith("["), bracket: line.from + open };
  }
  // Only the text from the last bracket's opener on can match: a regular expression ending in $
  // is tried from every place of a line, 30 ms a key on a line of a megabyte.
  const last = Math.max(before.lastIndexOf("["), before.lastIndexOf("]"), before.lastIndexOf("【"), before.lastIndexOf("】"));
  const wiki = last > 0 ? WIKI.exec(before.slice(last - 1)) : null;
  if (wiki) return { mode: "wiki", query: wiki[1], from: pos - wiki[0].length };
  return null;
}

/** A file's label: its name without a final ".md". */
export function fileLabel(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name.replace(/\.md$/i, "");
}

const escapeLinkText = (text: string) => text.replace(/[[\]\\]/g, (c) => "\\" + c);

export interface RankedFile {
  path: string;
  score: number;
}

function scoreFiles(files: readonly string[], query: string, imagesOnly: boolean): RankedFile[] {
  const out: RankedFile[] = [];
  for (const path of files) {
    if (imagesOnly && !IMAGE_FILE.test(path)) continue;
    const score = fuzzyScore(query, path);
    if (score !== null) out.push({ path, score });
  }
  return out;
}

const byScore = (a: RankedFile, b: RankedFile) => b.score - a.score;

/** The files matching the query, best first; equal scores keep their order. */
export function rankFiles(files: readonly string[], query: string, imagesOnly: boolean): RankedFile[] {
  return scoreFiles(files, query, imagesOnly).sort(byScore);
}

const MAX_OPTIONS = 200;

// The last ranking: a query typed further can only match a subset of the last matches.
let lastRank: { files: readonly string[]; images: boolean; query: string; matched: readonly string[] } | null = null;

function rankIncrementally(files: readonly string[], query: string, images: boolean): RankedFile[] {
  const last = lastRank;
  const pool = last && last.files === files && last.images === images && query.startsWith(last.query) ? last.matched : files;
  const scored = scoreFiles(pool, query, images);
  lastRank = { files, images, query, matched: scored.map((r) => r.path) };
  return scored.sort(byScore);
}

function headingOptions(context: CompletionContext, q: { query: string; from: number }): CompletionResult | null {
  const { state, pos } = context;
  const cursorLine = state.doc.lineAt(pos).number;
  const closed = state.sliceDoc(pos, pos + 1) === ")";
  const ranked: { option: Completion; score: number }[] = [];
  for (const entry of headingIndexOf(state)) {
    if (entry.fromLine === cursorLine || entry.anchor === null) continue;
    const score = fuzzyScore(q.query, entry.text);
    if (score === null) continue;
    const insert = encodeLinkDestination(anchorForText(entry.text)) + (closed ? "" : ")");
    ranked.push({
      score,
      option: {
        label: entry.text,
        apply: (view, _c, from, to) => {
          const end = from + insert.length + (closed ? 1 : 0);
          view.dispatch({ changes: { from, to, insert }, selection: { anchor: end }, userEvent: "input.complete" });
        },
      },
    });
  }
  ranked.sort((a, b) => b.score - a.score);
  return { from: q.from, options: ranked.map((r, i) => ({ ...r.option, boost: -i })), filter: false };
}

async function fileOptions(
  context: CompletionContext,
  q: Extract<LinkQuery, { mode: "file" | "wiki" }>,
  options: LinkCompletionOptions,
): Promise<CompletionResult | null> {
  const folder = options.getFolder() ?? options.docDir;
  if (!folder) return null;
  const list = options.listFiles ?? (async (root: string) => (await getHomeFiles(root)).files);
  let files: readonly string[];
  try {
    files = await list(folder);
  } catch {
    return null;
  }
  if (context.aborted) return null;
  const { state, pos } = context;
  const closed = state.sliceDoc(pos, pos + 1) === ")";
  const base = folder.replace(/\/+$/, "");
  const ranked = rankIncrementally(files, q.query, q.mode === "file" && q.images).slice(0, MAX_OPTIONS);
  const result: Completion[] = ranked.map(({ path }, i) => {
    const target = encodeLinkDestination(options.docDir ? relativeLink(options.docDir, base + "/" + path) : path);
    const label = fileLabel(path);
    const slash = path.lastIndexOf("/");
    const name = path.slice(slash + 1);
    return {
      label: name,
      detail: slash > 0 ? path.slice(0, slash) : undefined,
      boost: -i,
      apply: (view, _c, from, to) => {
        if (q.mode === "wiki") {
          const insert = "[" + escapeLinkText(label) + "](" + target + ")";
          view.dispatch({ changes: { from, to, insert }, selection: { anchor: from + insert.length }, userEvent: "input.complete" });
          return;
        }
        const insert = target + (closed ? "" : ")");
        const text = q.emptyText ? escapeLinkText(label) : "";
        const changes = [{ from: q.bracket, insert: text }, { from, to, insert }];
        const end = from + text.length + insert.length + (closed ? 1 : 0);
        view.dispatch({ changes, selection: { anchor: end }, userEvent: "input.complete" });
      },
    };
  });
  return { from: q.from, options: result, filter: false };
}

/** The completion source over the options. */
export function linkCompletionSource(options: LinkCompletionOptions) {
  return (context: CompletionContext): CompletionResult | null | Promise<CompletionResult | null> => {
    const q = linkQueryAt(context.state, context.pos);
    if (!q) return null;
    if (q.mode === "heading") return headingOptions(context, q);
    return fileOptions(context, q, options);
  };
}

const isOpener = (ch: string | undefined) => ch === "[" || ch === "【";
/** Whether the text ends in two openers, "[[" or "【【" or a mix. */
const endsInTwoOpeners = (text: string) => isOpener(text[text.length - 1]) && isOpener(text[text.length - 2]);

/**
 * Opens the list where a link is being written: after any input that leaves "[[" or "【【" before
 * a single cursor, and after typing that leaves the cursor in a link the source completes. Typing
 * elsewhere asks nothing: a list activated on every key would ask the source after each pause and
 * update the editor once more for its empty answer.
 */
const openInLinks = EditorView.updateListener.of((update) => {
  if (!update.docChanged || !update.transactions.some((tr) => tr.isUserEvent("input"))) return;
  const sel = update.state.selection;
  if (sel.ranges.length !== 1 || !sel.main.empty) return;
  // A list already open follows the typing by itself.
  if (completionStatus(update.state) !== null) return;
  const pos = sel.main.head;
  const line = update.state.doc.lineAt(pos);
  const typed = update.transactions.some((tr) => tr.isUserEvent("input.type"));
  if (!endsInTwoOpeners(line.text.slice(0, pos - line.from)) && !(typed && linkQueryAt(update.state, pos))) return;
  const view = update.view;
  setTimeout(() => startCompletion(view), 0);
});

/** The link completion extension: the only completion source, Tab accepting. */
export function linkCompletion(options: LinkCompletionOptions): Extension {
  return [
    autocompletion({ override: [linkCompletionSource(options)], icons: false, optionClass: () => "ql-state", activateOnTyping: false }),
    Prec.highest(keymap.of([{ key: "Tab", run: acceptCompletion }])),
    openInLinks,
  ];
}

fillEditorSlot("linkCompletion", (o) =>
  linkCompletion({ docDir: docDirOf(o.docPath), getFolder: () => o.host.getFolder?.() ?? null }),
);
