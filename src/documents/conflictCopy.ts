import { call, pushNotice, useNotices } from "../call";
import { translate } from "../i18n";
import { baseName, parentDir } from "../lib/paths";
import { type DiskTurn, enqueueDiskWrite, reportDiskWriteFailure } from "./diskQueue";

const COPY_NAMES = 100;
// Copies this window made and could not write yet: still empty, and its own to write.
const madeEmpty = new Set<string>();

/**
 * The names a copy of the document may take beside it, in the style of new notes' names: the
 * name with " 2", " 3" and so on before its extension.
 */
export function copyNames(path: string, count = COPY_NAMES): string[] {
  const dir = parentDir(path);
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  const prefix = dir === "/" ? "/" : dir + "/";
  const out: string[] = [];
  for (let n = 2; n <= count + 1; n++) out.push(`${prefix}${stem} ${n}${ext}`);
  return out;
}

// While the window is being left (the program quits): its notices go with it unread.
let leaving = false;

/** Marks the window as being left, or as staying after all. */
export function setLeaving(on: boolean): void {
  leaving = on;
}

/**
 * A new file beside the document for a copy of it, in the style of new notes' names, made with
 * the document's owner, group and permissions, so a private document's copy is private too.
 * Made new, so another file that took the name since is never written over; `reusable` names
 * an existing file that is this window's own to write.
 */
async function claimCopyName(path: string, reusable: (name: string) => boolean): Promise<string> {
  const names = copyNames(path);
  const exists = await call<boolean[], never>("paths_exist", { paths: names }, { onError: "throw" });
  for (let i = 0; i < names.length; i++) {
    if (exists[i] === true && !reusable(names[i])) continue;
    const make =
      exists[i] === true ? Promise.resolve() : call("create_note", { path: names[i], like: path }, { onError: "throw" });
    const refused = await make.then(
      () => null,
      (e: unknown) => ({ e }),
    );
    if (refused !== null) {
      // A name taken meanwhile: the next one. A folder that takes no new file takes none.
      const [taken] = await call<boolean[], never>("paths_exist", { paths: [names[i]] }, { onError: "throw" });
      if (taken === true) continue;
      throw refused.e;
    }
    return names[i];
  }
  throw { code: "NO_FREE_NAME", params: { path } };
}

function forgetOnceDismissed(notice: number, record: string): void {
  const shown = () => useNotices.getState().notices.some((n) => n.id === notice);
  const forget = () => {
    stop();
    if (!leaving) void call("drop_kept", { id: record }, { onError: "log" });
  };
  const stop = useNotices.subscribe(() => {
    if (!shown()) forget();
  });
  if (!shown()) forget();
}

/** A new empty file beside the document for a copy of it; rejects with why none could be made. */
export function makeCopyFile(path: string): Promise<string> {
  return claimCopyName(path, () => false);
}

/**
 * Writes text the user could not keep in the document (its file took another program's text)
 * to a new file beside it, and names that file in a notice of its own. Answers the copy's path,
 * or null when none could be written (the failure is reported as the save error). Runs in the
 * disk queue's turn it is given, else in one of its own.
 */
export function keepConflictCopy(path: string, text: string, turn?: DiskTurn): Promise<string | null> {
  return turn ? keepCopy(path, text, turn) : enqueueDiskWrite((t) => keepCopy(path, text, t));
}

async function keepCopy(path: string, text: string, turn: DiskTurn): Promise<string | null> {
  try {
    const name = await claimCopyName(path, (n) => madeEmpty.has(n));
    // Its mode follows the document's, also when that was narrowed since the copy was made.
    if (!(await turn.save(name, text, path))) {
      // Made but not written (a full disk): the next try writes this file again, rather than
      // leave one empty file more beside the document each time.
      madeEmpty.add(name);
      return null;
    }
    madeEmpty.delete(name);
    const notice = pushNotice({
      kind: "info",
      msg: translate("sync.conflictCopy", { name: baseName(name) }),
      key: `doc:${path}:copy`,
      about: path,
      ttl: null,
    });
    // Named again at the next start unless the user dismissed the notice: a quit or a close may
    // take the window, and the notice, before anyone read it.
    const record = await call<string>("keep_unsaved", { path, copy: name }, { onError: "log" });
    if (typeof record === "string") forgetOnceDismissed(notice, record);
    return name;
  } catch (e) {
    reportDiskWriteFailure(e);
    return null;
  }
}
