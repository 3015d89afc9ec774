import { FEEDBACK_ENDPOINT } from "../ground/addresses";

export interface FeedbackContext {
  version: string;
  os: string;
  channel: string;
  language: string;
}

export interface FeedbackPayload {
  body: string;
  source: "app";
  context: FeedbackContext | null;
  email?: string;
}

export type SendResult = { ok: true } | { ok: false; message?: string };

const MARKER = "Sent from Quillory";
/** A server that never answers must not leave the form sending for good. */
export const SEND_TIMEOUT_MS = 30_000;

export function diagnosticsLine(c: FeedbackContext): string {
  return `> ${MARKER} ${c.version} · ${c.os} · ${c.channel} channel · ${c.language}`;
}

export function hasDiagnostics(text: string): boolean {
  return text.includes(MARKER);
}

export function stripDiagnostics(text: string): string {
  const lines = text.split("\n");
  const at = lines.findIndex((l) => l.includes(MARKER));
  if (at < 0) return text;
  lines.splice(at, 1);
  if (at < lines.length && lines[at].trimStart().startsWith(">")) lines.splice(at, 1);
  if (at < lines.length && lines[at].trim() === "") lines.splice(at, 1);
  return lines.join("\n");
}

export function buildFeedbackPayload(body: string, email: string, context: FeedbackContext): FeedbackPayload {
  const payload: FeedbackPayload = { body: body.trim(), source: "app", context: hasDiagnostics(body) ? context : null };
  const mail = email.trim();
  if (mail !== "") payload.email = mail;
  return payload;
}

/** Posts the note; never throws. */
export async function sendFeedback(
  payload: FeedbackPayload,
  endpoint: string = FEEDBACK_ENDPOINT,
  timeoutMs: number = SEND_TIMEOUT_MS,
): Promise<SendResult> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    let res: Response;
    try {
      res = await fetch(endpoint, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Quillory-App": payload.context?.version ?? "app" },
        body: JSON.stringify(payload),
        signal: abort.signal,
      });
    } catch {
      return { ok: false };
    }
    let answer: Record<string, unknown> = {};
    try {
      const parsed: unknown = await res.json();
      if (typeof parsed === "object" && parsed !== null) answer = parsed as Record<string, unknown>;
    } catch {
      if (abort.signal.aborted) return { ok: false };
    }
    if (res.ok && answer.ok === true) return { ok: true };
    return typeof answer.message === "string" ? { ok: false, message: answer.message } : { ok: false };
  } finally {
    clearTimeout(timer);
  }
}
