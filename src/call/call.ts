import { shell } from "../ground/bridge";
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

let rejectionLoggerInstalled = false;

/** Sends unhandled promise rejections to the console line; installs once per page. */
export function installRejectionLogger(): void {
  if (rejectionLoggerInstalled || typeof window === "undefined") return;
  rejectionLoggerInstalled = true;
  window.addEventListener("unhandledrejection", (ev: PromiseRejectionEvent) => {
    logError("unhandled rejection", ev.reason);
  });
}
