import { call, pushNotice } from "../call";
import { translate } from "../i18n";
import { baseName, parentDir } from "../lib/paths";
import { reportDiskWriteFailure, saveText } from "./diskQueue";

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

/**
 * Writes text the user could not keep in the document (its file took another program's text)
 * to a new file beside it, and names that file in a notice of its own. Answers the copy's path,
 * or null when none could be written (the failure is reported as the save error).
 */
export async function keepConflictCopy(path: string, text: string): Promise<string | null> {
  try {
    const names = copyNames(path);
    const exists = await call<boolean[], never>("paths_exist", { paths: names }, { onError: "throw" });
    for (let i = 0; i < names.length; i++) {
      if (exists[i] === true && !madeEmpty.has(names[i])) continue;
      // Made new, so another file that took the name since is never written over, and with the
      // document's owner, group and permissions, so a private document's copy is private too.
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
      // Its mode follows the document's, also when that was narrowed since the copy was made.
      if (!(await saveText(names[i], text, path))) {
        // Made but not written (a full disk): the next try writes this file again, rather than
        // leave one empty file more beside the document each time.
        madeEmpty.add(names[i]);
        return null;
      }
      madeEmpty.delete(names[i]);
      pushNotice({
        kind: "info",
        msg: translate("sync.conflictCopy", { name: baseName(names[i]) }),
        key: `doc:${path}:copy`,
        about: path,
        ttl: null,
      });
      return names[i];
    }
    throw new Error("no free name beside " + path);
  } catch (e) {
    reportDiskWriteFailure(e);
    return null;
  }
}
