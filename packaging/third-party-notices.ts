// The licence notices of the npm packages the frontend bundle carries, taken from each package's
// own licence files as the build finds them, so the list follows what is bundled.
import { readdirSync, readFileSync } from "node:fs";
import { join, sep } from "node:path";
import type { Plugin } from "vite";

export const NOTICES_FILE = "third-party-notices.txt";

interface BundledPackage {
  name: string;
  version: string;
  license: string;
  texts: { file: string; text: string }[];
}

const LICENCE_FILE = /^(licen[cs]e|copying|notice)([-._].*)?$/i;

// The folder of the package a module belongs to: the part up to the name after the last node_modules.
function packageDir(id: string): string | null {
  const path = id.replace(/^\0/, "").split("?")[0];
  const at = path.lastIndexOf(`${sep}node_modules${sep}`);
  if (at < 0) return null;
  const rest = path.slice(at + `${sep}node_modules${sep}`.length).split(sep);
  const name = rest[0].startsWith("@") ? rest.slice(0, 2) : rest.slice(0, 1);
  return join(path.slice(0, at), "node_modules", ...name);
}

function readPackage(dir: string): BundledPackage {
  const manifest = JSON.parse(readFileSync(join(dir, "package.json"), "utf8"));
  const texts = readdirSync(dir)
    .filter((f) => LICENCE_FILE.test(f))
    .sort()
    .map((file) => ({ file, text: readFileSync(join(dir, file), "utf8").trim() }));
  const license = typeof manifest.license === "string" ? manifest.license : "";
  if (texts.length === 0) throw new Error(`${manifest.name}: the bundled package carries no licence file`);
  return { name: manifest.name, version: manifest.version, license, texts };
}

export function noticesText(packages: BundledPackage[]): string {
  const head =
    "Quillory carries these third-party packages in its frontend; each is under its own licence,\n" +
    "whose notice follows.\n";
  const parts = packages.map((p) => {
    const texts = p.texts.map((t) => `--- ${t.file}\n\n${t.text}\n`).join("\n");
    return `${"=".repeat(78)}\n${p.name} ${p.version}${p.license ? ` (${p.license})` : ""}\n\n${texts}`;
  });
  return [head, ...parts].join("\n");
}

// Emits the notices beside the bundle; `extra` names packages that reach it other than through
// a module (tailwindcss writes its base styles into the style sheet).
export function thirdPartyNotices(root: string, extra: string[] = []): Plugin {
  return {
    name: "ql-third-party-notices",
    apply: "build",
    generateBundle(_, bundle) {
      const dirs = new Set<string>();
      for (const out of Object.values(bundle))
        if (out.type === "chunk") for (const id of out.moduleIds) dirs.add(packageDir(id) ?? "");
      for (const name of extra) dirs.add(join(root, "node_modules", name));
      dirs.delete("");
      const seen = new Map<string, BundledPackage>();
      for (const dir of dirs) {
        const p = readPackage(dir);
        seen.set(`${p.name}@${p.version}`, p);
      }
      const list = [...seen.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
      this.emitFile({ type: "asset", fileName: NOTICES_FILE, source: noticesText(list) });
    },
  };
}
