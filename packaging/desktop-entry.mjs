// The desktop entry with its Comment in the languages the program speaks, taken from the
// program's own message tables, so the menu says what the settings' about line says.
// usage: node desktop-entry.mjs ENTRY I18N_DIR OUT
import { mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import ts from "typescript";

const [entryPath, i18nDir, out] = process.argv.slice(2);
if (!out) {
  console.error("usage: node desktop-entry.mjs ENTRY I18N_DIR OUT");
  process.exit(2);
}

// The table's module, compiled as CommonJS and run with nothing to import.
function table(lang) {
  const source = readFileSync(join(i18nDir, `${lang}.ts`), "utf8");
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2022 },
  });
  const exports = {};
  new Function("exports", "require", outputText)(exports, () => ({}));
  const t = exports[lang];
  if (!t || typeof t !== "object") throw new Error(`${lang}.ts exports no table named ${lang}`);
  return t;
}

// The desktop entry's locale names for the tables (zh is written in simplified characters).
const LOCALES = { zh: "zh_CN", ja: "ja", ko: "ko" };
const KEY = "settings.about";

function text(lang) {
  const value = table(lang)[KEY];
  if (typeof value !== "string" || value === "" || /[\n\r]/.test(value))
    throw new Error(`${lang}.ts: ${KEY} is not a one-line text`);
  return value;
}

const lines = readFileSync(entryPath, "utf8").split("\n");
const at = lines.findIndex((l) => l.startsWith("Comment="));
if (at < 0) throw new Error(`${entryPath} has no Comment line`);
lines.splice(
  at,
  1,
  `Comment=${text("en")}`,
  ...Object.entries(LOCALES).map(([lang, locale]) => `Comment[${locale}]=${text(lang)}`),
);
mkdirSync(dirname(out), { recursive: true });
writeFileSync(`${out}.tmp`, lines.join("\n"));
renameSync(`${out}.tmp`, out);
