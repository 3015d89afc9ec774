import { hasMessage, translate, type Params } from "../i18n";

/** The native failure record: an UPPER_SNAKE code and string params. */
export interface CmdError {
  code: string;
  params?: Record<string, string>;
}

/**
 * A native failure: an object whose `code` is a string. Script exceptions are excluded even when
 * they carry a code (a DOMException's code is a number, a library's may be a text): they are shown
 * with their own message.
 */
export function isCmdError(e: unknown): e is CmdError {
  return (
    typeof e === "object" &&
    e !== null &&
    !(e instanceof Error) &&
    typeof (e as { code?: unknown }).code === "string"
  );
}

function isScriptError(e: unknown): e is { message: unknown; name: unknown } {
  if (e instanceof Error) return true;
  if (typeof e !== "object" || e === null) return false;
  const o = e as { message?: unknown; name?: unknown };
  return typeof o.message === "string" && typeof o.name === "string";
}

function textParams(params: unknown): Params | undefined {
  if (typeof params !== "object" || params === null) return undefined;
  const out: Params = {};
  for (const [k, v] of Object.entries(params)) out[k] = typeof v === "string" ? v : JSON.stringify(v);
  return out;
}

/** The user-facing text of any error value in the current UI language. */
export function errorMessage(error: unknown): string {
  if (isCmdError(error)) {
    const key = "err." + error.code;
    const params = textParams(error.params);
    if (hasMessage(key)) return translate(key, params);
    const detail =
      params && Object.keys(params).length > 0 ? error.code + " " + JSON.stringify(error.params) : error.code;
    return translate("err.unknown", { detail });
  }
  if (isScriptError(error)) {
    const message = typeof error.message === "string" ? error.message : "";
    const name = typeof error.name === "string" ? error.name : "Error";
    return translate("err.unknown", { detail: message !== "" ? message : name });
  }
  if (typeof error === "string") return translate("err.unknown", { detail: error });
  let detail: string;
  try {
    detail = typeof error === "object" && error !== null ? JSON.stringify(error) : String(error);
  } catch {
    detail = String(error);
  }
  return translate("err.unknown", { detail });
}
