import { call, errorMessage, logError } from "../call";
import { wellFormed } from "../lib/wellFormed";

export type WriteOutcome = { ok: true } | { ok: false; error: unknown };

/**
 * What an operation holds while it has the queue's turn: its writes run at once, in the order it
 * makes them. Only the queue hands one out, so an operation never queues behind itself.
 */
export interface DiskTurn {
  /** Writes the text now (see `writeText`); answers how it went, reporting nothing, never throws. */
  write(path: string, text: string, like?: string): Promise<WriteOutcome>;
  /** Writes the text now; answers false after reporting a failure, never throws. */
  save(path: string, text: string, like?: string): Promise<boolean>;
}

function writeNow(path: string, text: string, like?: string): Promise<WriteOutcome> {
  // The shell refuses a text holding half a surrogate pair (a merge or a paste can leave one),
  // so every save of the document would fail.
  const content = wellFormed(text);
  const args = like === undefined ? { path, content } : { path, content, like };
  return call("write_file", args, { onError: "throw" }).then(
    () => ({ ok: true }) as const,
    (error: unknown) => ({ ok: false, error }) as const,
  );
}

const turn: DiskTurn = {
  write: writeNow,
  async save(path, text, like) {
    const r = await writeNow(path, text, like);
    if (!r.ok) reportDiskWriteFailure(r.error);
    return r.ok;
  },
};

let tail: Promise<unknown> = Promise.resolve();

/**
 * Runs a disk operation once every operation queued before it has settled, in order: the page's
 * one queue of the files it writes, and of the reads and merges that must see those writes land.
 * A failure answers the caller and never stops the queue. An operation must not wait for one
 * queued after it: what it writes, it writes through the turn it is given.
 */
export function enqueueDiskWrite<T>(op: (turn: DiskTurn) => Promise<T>): Promise<T> {
  const run = tail.then(
    () => op(turn),
    () => op(turn),
  );
  tail = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
}

/** Settles once every operation queued so far has. */
export function diskQueueSettled(): Promise<void> {
  return tail as Promise<void>;
}

export type DiskWriteFailureReporter = (message: string) => void;

const defaultReporter: DiskWriteFailureReporter = (message) => logError("disk write failed", message);
let reporter: DiskWriteFailureReporter = defaultReporter;

/** Replaces where failed disk writes are reported; null puts back the console line. */
export function setDiskWriteFailureReporter(fn: DiskWriteFailureReporter | null): void {
  reporter = fn ?? defaultReporter;
}

/** Reports a failed disk write where the window shows it (the document's save error). */
export function reportDiskWriteFailure(error: unknown): void {
  reporter(errorMessage(error));
}

/**
 * Queues a write of the text; answers how it went, reporting nothing, never throws. With `like`,
 * the file is a copy of that document: it is left no more readable than the document is then.
 */
export function writeText(path: string, text: string, like?: string): Promise<WriteOutcome> {
  return enqueueDiskWrite((t) => t.write(path, text, like));
}

/** Whether a write was refused because another program changed the file since it was read. */
export function isFileChanged(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { code?: unknown }).code === "FILE_CHANGED";
}

/** Queues a write of the text (see `writeText`); answers false after reporting a failure, never throws. */
export function saveText(path: string, text: string, like?: string): Promise<boolean> {
  return enqueueDiskWrite((t) => t.save(path, text, like));
}
