// Resident memory of a process tree read from /proc, one row per process.
import { readFileSync } from "node:fs";

export interface ProcMemory {
  pid: number;
  name: string;
  /** VmRSS, MiB */
  rss: number;
  /** the anonymous (heap) part of it, MiB */
  anon: number;
  /** the file-backed part (libraries, fonts), MiB */
  file: number;
  /** shared memory (e.g. buffers shared with the X server or another process), MiB */
  shmem: number;
  /** proportional share: shared pages divided among the processes mapping them, MiB */
  pss: number;
}

export const children = (pid: number): number[] => {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
};

export function processName(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

export const childNamed = (parent: number, name: string) => children(parent).find((p) => processName(p) === name);

function kib(text: string, field: string): number {
  const m = new RegExp(`^${field}:\\s+(\\d+) kB`, "m").exec(text);
  return m ? Number(m[1]) / 1024 : 0;
}

function processMemory(pid: number): ProcMemory | undefined {
  try {
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    let pss = 0;
    try {
      pss = kib(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"), "Pss");
    } catch {}
    return {
      pid,
      name: processName(pid),
      rss: kib(status, "VmRSS"),
      anon: kib(status, "RssAnon"),
      file: kib(status, "RssFile"),
      shmem: kib(status, "RssShmem"),
      pss,
    };
  } catch {
    return undefined;
  }
}

/** The process and all its descendants, the root first. */
export function treeMemory(root: number): ProcMemory[] {
  const out: ProcMemory[] = [];
  const todo = [root];
  while (todo.length) {
    const p = todo.shift()!;
    const m = processMemory(p);
    if (m) out.push(m);
    todo.push(...children(p));
  }
  return out;
}

/** VmRSS of the whole tree, MiB. */
export const treeRssMiB = (root: number) => treeMemory(root).reduce((sum, p) => sum + p.rss, 0);
