import { call, errorMessage, logError } from "../call";
import { wellFormed } from "../lib/wellFormed";

let tail: Promise<unknown> = Promise.resolve();

/**
 * Runs a disk operation once every operation queued before it has settled, in order. A failure
 * answers the caller and never stops the queue.
 */
export function enqueueDiskWrite<T>(op: () => Promise<T>): Promise<T> {
  const run = tail.then(op, op);
  tail = run.then(
    () => undefined,
    () => undefined,
  );
  return run;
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

export type WriteOutcome = { ok: true } | { ok: false; error: unknown };

/**
 * Queues a write of the text; answers how it went, reporting nothing, never throws. With `like`,
 * the file is a copy of that document: it is left no more readable than the document is then.
 */
export function writeText(path: string, text: string, like?: string): Promise<WriteOutcome> {
  // The shell refuses a text holding half a surrogate pair (a merge or a paste can leave one),
  // so every save of the document would fail.
  const content = wellFormed(text);
  const args = like === undefined ? { path, content } : { path, content, like };
  return enqueueDiskWrite(() => call("write_file", args, { onError: "throw" })).then(
    () => ({ ok: true }) as const,
    (error: unknown) => ({ ok: false, error }) as const,
  );
}

/** Whether a write was refused because another program changed the file since it was read. */
export function isFileChanged(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { code?: unknown }).code === "FILE_CHANGED";
}

/** Queues a write of the text (see `writeText`); answers false after reporting a failure, never throws. */
export async function saveText(path: string, text: string, like?: string): Promise<boolean> {
  const r = await writeText(path, text, like);
  if (!r.ok) reportDiskWriteFailure(r.error);
  return r.ok;
}
