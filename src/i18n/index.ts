import { en, type MessageKey, type MessageTable } from "./en";

export type { MessageKey, MessageTable };
export type UiLanguage = "zh" | "ja" | "ko" | "en";
export type Params = Record<string, string>;

/** Supported codes in match order: the first that fits a tag wins. */
export const uiLanguages: readonly UiLanguage[] = ["zh", "ja", "ko", "en"];

/** Each language's name in its own language. */
export const languageNames: Record<UiLanguage, string> = {
  zh: "中文",
  ja: "日本語",
  ko: "한국어",
  en: "English",
};

// English is the fallback of every key and comes with the page; another language's table is
// loaded only when it is the one shown.
const loadTable: Record<Exclude<UiLanguage, "en">, () => Promise<MessageTable>> = {
  zh: () => import("./zh").then((m) => m.zh),
  ja: () => import("./ja").then((m) => m.ja),
  ko: () => import("./ko").then((m) => m.ko),
};
const tables: Partial<Record<UiLanguage, MessageTable>> = { en };

let current: UiLanguage = "en";

/** A language tag (zh-Hant-TW, ZH_tw, en-GB…) to a supported code, or null. */
export function matchLanguage(tag: string | null | undefined): UiLanguage | null {
  if (typeof tag !== "string" || tag === "") return null;
  const t = tag.replace(/[A-Z]/g, (c) => c.toLowerCase()).replace(/_/g, "-");
  for (const code of uiLanguages) {
    if (t === code || t.startsWith(code + "-")) return code;
  }
  return null;
}

function isUiLanguage(v: unknown): v is UiLanguage {
  return typeof v === "string" && (uiLanguages as readonly string[]).includes(v);
}

/**
 * Fixes the UI language: the code when supported, else the browser's language, else English; its
 * table loaded first (a language already loaded is fixed at once, before the promise settles). A
 * table that fails to load leaves English.
 */
export async function setUiLanguage(code: unknown): Promise<UiLanguage> {
  let lang: UiLanguage = (isUiLanguage(code) ? code : null) ?? matchLanguage(typeof navigator === "undefined" ? null : navigator.language) ?? "en";
  if (!tables[lang] && lang !== "en") {
    try {
      tables[lang] = await loadTable[lang]();
    } catch (e) {
      console.error(`the ${lang} messages did not load`, e);
      lang = "en";
    }
  }
  current = lang;
  if (typeof document !== "undefined") document.documentElement.setAttribute("data-ui-lang", current);
  return current;
}

export function getUiLanguage(): UiLanguage {
  return current;
}

export function hasMessage(key: string): key is MessageKey {
  return Object.prototype.hasOwnProperty.call(en, key);
}

/** Replaces every "{name}" by its param, literally; placeholders without a param stay as written. */
export function fillPlaceholders(text: string, params?: Params | null): string {
  if (!params) return text;
  let out = text;
  for (const [name, value] of Object.entries(params)) {
    out = out.split("{" + name + "}").join(String(value));
  }
  return out;
}

/**
 * The message of the key in the current language with its placeholders filled. The tables hold
 * the same keys, so the English table and then the key itself only stand in for a key none holds.
 */
export function translate(key: MessageKey | (string & {}), params?: Params | null): string {
  const table = (tables[current] ?? en) as Record<string, string>;
  const text = hasMessage(key) ? (table[key] ?? (en as Record<string, string>)[key]) : key;
  return fillPlaceholders(text, params);
}

/** A count for a message, its digits grouped by threes: the same in each of the window's languages. */
export function formatCount(n: number): string {
  return n.toLocaleString("en");
}

/** The text split around the first "{name}", for callers that put an element in its place. */
export function translateSplit(key: MessageKey, name: string, params?: Params | null): [string, string] {
  const text = translate(key, params);
  const mark = "{" + name + "}";
  const at = text.indexOf(mark);
  if (at < 0) return [text, ""];
  return [text.slice(0, at), text.slice(at + mark.length)];
}

/** An age in milliseconds in words. */
export function relativeTime(ageMs: number): string {
  if (ageMs < 60_000) return translate("ago.justNow");
  if (ageMs < 3_600_000) return translate("ago.minutes", { n: String(Math.floor(ageMs / 60_000)) });
  if (ageMs < 86_400_000) return translate("ago.hours", { n: String(Math.floor(ageMs / 3_600_000)) });
  return translate("ago.days", { n: String(Math.floor(ageMs / 86_400_000)) });
}
