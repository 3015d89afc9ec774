import { shell } from "./bridge";
import { errorMessage } from "./errorMessage";
import { pushNotice } from "./notices";

export type ErrorPolicy = "throw" | "log" | "notify" | "ignore";

export interface CallOptions {
  onError?: ErrorPolicy | (string & {});
  key?: string;
  about?: string;
}

/** One console line at error level: "[qlr] <label>:" and the error itself, unconverted. */
export function logError(label: string, error: unknown): void {
  console.error("[qlr] " + label + ":", error);
}

/** Reports an error the caller caught: "ignore" nothing, "log" a console line, else an error notice. */
export function report(error: unknown, options: CallOptions, label: string): void {
  const policy = options?.onError;
  if (policy === "ignore") return;
  if (policy === "log") {
    logError(label, error);
    return;
  }
  pushNotice({ kind: "error", msg: errorMessage(error), key: options?.key, about: options?.about });
}

/** Applies the error policy to any promise. */
export function handle<T, F = undefined>(
  promise: Promise<T>,
  options: CallOptions,
  label: string,
  fallback?: F,
): Promise<T | F> {
  if (options?.onError === "throw") return promise;
  return promise.then(
    (v) => v,
    (e) => {
      report(e, options, label);
      return fallback as F;
    },
  );
}

/** Calls a native command by name under the given error policy. */
export function call<T = unknown, F = undefined>(
  command: string,
  args?: Record<string, unknown> | null,
  options: CallOptions = {},
  fallback?: F,
): Promise<T | F> {
  let p: Promise<T>;
  try {
    const q = shell();
    if (!q) throw new Error("the page runs outside the application shell");
    p = Promise.resolve(q.invoke(command, args ?? {})) as Promise<T>;
  } catch (e) {
    p = Promise.reject(e);
  }
  if (options?.onError === "throw") return p;
  return handle(p, options, command, fallback);
}

/** A console argument as log text: an error with its name, message and stack. */
export function logText(value: unknown): string {
  if (value instanceof Error) {
    const head = `${value.name}: ${value.message}`;
    const stack = value.stack?.trim() ?? "";
    return stack && !stack.startsWith(head) ? `${head}\n${stack}` : stack || head;
  }
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

// A page in a loop of errors would fill the log: at most this many lines a minute reach it.
const PAGE_LOG_PER_MINUTE = 60;
let pageLogWindow = { start: 0, sent: 0, dropped: 0 };
let forwarding = false;

function forwardToLog(args: unknown[]): void {
  if (forwarding || !shell()) return;
  const now = Date.now();
  if (now - pageLogWindow.start >= 60_000) pageLogWindow = { start: now, sent: 0, dropped: pageLogWindow.dropped };
  if (pageLogWindow.sent >= PAGE_LOG_PER_MINUTE) {
    pageLogWindow.dropped++;
    return;
  }
  pageLogWindow.sent++;
  const dropped = pageLogWindow.dropped;
  pageLogWindow.dropped = 0;
  const line = (dropped ? `(${dropped} earlier lines not logged) ` : "") + args.map(logText).join(" ");
  forwarding = true;
  try {
    void call("page_error", { line }, { onError: "ignore" });
  } finally {
    forwarding = false;
  }
}

let pageLogInstalled = false;

/**
 * Sends the page's uncaught exceptions and every console error line, stacks included, to the
 * program's log as well as to the console; installs once per page.
 */
export function installPageErrorLog(): void {
  if (pageLogInstalled || typeof window === "undefined") return;
  pageLogInstalled = true;
  window.addEventListener("error", (ev: ErrorEvent) => {
    logError("uncaught exception", ev.error ?? ev.message);
  });
  const original = console.error.bind(console);
  console.error = (...args: unknown[]) => {
    original(...args);
    forwardToLog(args);
  };
}

let rejectionLoggerInstalled = false;

/** Sends unhandled promise rejections to the console line; installs once per page. */
export function installRejectionLogger(): void {
  if (rejectionLoggerInstalled || typeof window === "undefined") return;
  rejectionLoggerInstalled = true;
  window.addEventListener("unhandledrejection", (ev: PromiseRejectionEvent) => {
    logError("unhandled rejection", ev.reason);
  });
}
