// The tray's list of homes, each with its recent files, built from the home memory.
import { call } from "../call";
import { insideShell } from "../call/bridge";
import { activeHome, homeList, listHomeMemories, readHomeMemory } from "./homeMemory";
import { homeParentHint } from "../lib/paths";

export interface RecentEntry {
  name: string;
  path: string;
}

export interface TrayHome {
  root: string;
  name: string;
  files: RecentEntry[];
}

export const TRAY_FILES_PER_HOME = 10;

function fileName(path: string): string {
  let p = path;
  while (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  return p.slice(p.lastIndexOf("/") + 1);
}

export function buildTrayHomes(): TrayHome[] {
  const rows = homeList(listHomeMemories(), activeHome() ?? "");
  return rows.map((row) => {
    const record = readHomeMemory(row.path);
    const candidates: string[] = [];
    if (record?.activePath) candidates.push(record.activePath);
    if (record?.positions) candidates.push(...Object.keys(record.positions).reverse());
    const files: RecentEntry[] = [];
    for (const path of candidates) {
      if (path === "" || files.some((f) => f.path === path)) continue;
      files.push({ name: fileName(path), path });
      if (files.length === TRAY_FILES_PER_HOME) break;
    }
    const name = row.ambiguous ? `${row.name} — ${homeParentHint(row.path)}` : row.name;
    return { root: row.path, name, files };
  });
}

let lastSent: string | null = null;

/** Sends the tray its homes; the same list as last time is not sent again. */
export function syncTrayState(): void {
  if (!insideShell()) return;
  const homes = buildTrayHomes();
  const text = JSON.stringify(homes);
  if (text === lastSent) return;
  lastSent = text;
  void call("sync_tray_state", { homes }, { onError: "ignore" }).then(undefined, () => {
    lastSent = null;
  });
}

/** For tests: the next sync is sent whatever was sent before. */
export function forgetTraySync(): void {
  lastSent = null;
}
