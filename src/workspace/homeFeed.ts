// The page's one door to the native home model: the change feed, the file lists cached by
// version, and thin wrappers of the folder listing and refresh commands.
import { call, type CallOptions } from "../call";
import { listenShell } from "../call/bridge";

export interface HomeChanged {
  root: string;
  version: number;
  dirs: string[];
  all: boolean;
}

export interface HomeFiles {
  files: string[];
  truncated: boolean;
  version: number;
}

export interface DirEntry {
  name: string;
  path: string;
  is_dir: boolean;
  /** The name is not UTF-8: `name` shows its bytes escaped, and `path` (ending in a NUL) names no file. */
  not_utf8?: boolean;
}

type Subscriber = (payload: HomeChanged) => void;

// Module state, one per page, never cleared.
const latestVersions = new Map<string, number>();
const fileLists = new Map<string, HomeFiles>();
const subscribers = new Set<Subscriber>();
let listening = false;

function noteVersion(root: string, version: number): void {
  latestVersions.set(root, Math.max(latestVersions.get(root) ?? 0, version));
}

function installListener(): void {
  if (listening) return;
  listening = true;
  listenShell<HomeChanged>("ql:home-changed", (payload) => {
    noteVersion(payload.root, payload.version);
    for (const fn of [...subscribers]) fn(payload);
  });
}

export const homeChangedFeed = {
  /** Called for every event of every home, after its version is noted. Returns the unsubscriber. */
  subscribe(fn: Subscriber): () => void {
    installListener();
    subscribers.add(fn);
    return () => {
      subscribers.delete(fn);
    };
  },
};

/** Whether an event concerns a folder: any folder of the home after a re-scan, else only those named. */
export function affectsDir(payload: HomeChanged, dir: string): boolean {
  if (payload.all) {
    const prefix = payload.root.endsWith("/") ? payload.root : payload.root + "/";
    return dir === payload.root || dir.startsWith(prefix);
  }
  return payload.dirs.includes(dir);
}

export function listHomeDir(root: string, dir: string, options: CallOptions = {}): Promise<DirEntry[] | undefined> {
  installListener();
  return call<DirEntry[]>("home_list_dir", { root, dir }, options);
}

// Folders listed ahead for a file tree about to be drawn, so that its first frame has their rows.
const listedAhead = new Map<string, DirEntry[]>();
const aheadKey = (root: string, dir: string) => root + "\0" + dir;

/** Lists the folders ahead of their tree (a failure lists nothing); resolves once all have answered. */
export function listAhead(root: string, dirs: readonly string[]): Promise<void> {
  const each = dirs.map((dir) =>
    listHomeDir(root, dir, { onError: "ignore" }).then((entries) => {
      if (Array.isArray(entries)) listedAhead.set(aheadKey(root, dir), entries);
    }),
  );
  return Promise.all(each).then(() => undefined);
}

/** A folder's listing made ahead, handed once: the tree lists it again itself, as it follows its changes. */
export function takeListedAhead(root: string, dir: string): DirEntry[] | undefined {
  const key = aheadKey(root, dir);
  const entries = listedAhead.get(key);
  listedAhead.delete(key);
  return entries;
}

/** The cached list of a home, whatever its age, or null. */
export function peekHomeFiles(root: string): HomeFiles | null {
  return fileLists.get(root) ?? null;
}

/** The home's files: the cached list while no newer version is known, else a fresh one. */
export async function getHomeFiles(root: string): Promise<HomeFiles> {
  installListener();
  const cached = fileLists.get(root);
  const latest = latestVersions.get(root);
  if (cached && (latest === undefined || latest <= cached.version)) return cached;
  const answer = (await call<HomeFiles>("home_files", { root }, { onError: "throw" })) as HomeFiles;
  fileLists.set(root, answer);
  noteVersion(root, answer.version);
  return answer;
}

/** Re-reads one folder of the home, or the whole home without one. */
export async function refreshHome(root: string, dir?: string | null): Promise<void> {
  installListener();
  await call("home_refresh", { root, dir: dir ?? null }, { onError: "log" });
}
