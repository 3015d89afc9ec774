import { call, errorMessage, pushNotice } from "../call";
import { translate } from "../i18n";
import { confirmPrompt } from "../ground/controls/Confirm";
import { baseName } from "../lib/paths";
import { makeCopyFile } from "./conflictCopy";
import { enqueueDiskWrite } from "./diskQueue";

/** What the last run left in the program's state folder: a document's text, or a copy's name. */
export interface KeptText {
  id: string;
  path: string;
  copy: string | null;
  conflict: boolean;
}

const noticeKey = (k: KeptText) => `kept:${k.id}`;

/**
 * Offers what the last run could not write or could not name before it ended: a copy a quit
 * wrote is named; a document's text is written back into it or beside it, as the user picks (a
 * text that conflicts with its file's always beside it). The kept text is forgotten only once
 * written, and a write that fails leaves it for the next start.
 */
export async function offerKeptTexts(): Promise<void> {
  const kept = await call<KeptText[]>("kept_texts", {}, { onError: "log" });
  for (const k of kept ?? []) {
    const doc = baseName(k.path);
    if (k.copy !== null) {
      pushNotice({ kind: "info", msg: translate("kept.copyAtQuit", { doc, name: baseName(k.copy) }), key: noticeKey(k), about: k.path, ttl: null });
      void call("drop_kept", { id: k.id }, { onError: "log" });
      continue;
    }
    const back =
      !k.conflict &&
      (await confirmPrompt({
        message: translate("kept.unsaved", { name: doc }),
        detail: k.path,
        confirmLabel: translate("kept.restore"),
        cancelLabel: translate("kept.saveCopy"),
      }));
    try {
      // Written in the disk queue's order, as every write of a document and its copies is.
      const to = await enqueueDiskWrite(async () => {
        const at = back ? k.path : await makeCopyFile(k.path);
        await call("restore_kept", { id: k.id, to: at }, { onError: "throw" });
        return at;
      });
      const msg = back ? translate("kept.restored", { name: doc }) : translate("kept.savedAsCopy", { doc, name: baseName(to) });
      pushNotice({ kind: "info", msg, key: noticeKey(k), about: k.path, ttl: null });
    } catch (e) {
      pushNotice({ kind: "error", msg: errorMessage(e), key: noticeKey(k), about: k.path });
    }
  }
}
