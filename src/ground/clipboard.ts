import { report } from "../call/call";
import { pushNotice } from "../call/notices";
import { translate } from "../i18n";
import { wellFormed } from "../lib/wellFormed";
import { shell } from "../call/bridge";

export const CLIPBOARD_NOTICE_KEY = "clipboard";

// WebKit may refuse a write it does not count as the user's own; the shell then takes the clipboard itself.
async function writeClipboard(text: string): Promise<void> {
  const clip = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  const native = shell();
  if (clip && typeof clip.writeText === "function") {
    try {
      await clip.writeText(text);
      return;
    } catch (refused) {
      if (!native) throw refused;
    }
  }
  if (!native) throw new Error("clipboard unavailable");
  await native.invoke("clipboard_write", { text: wellFormed(text) });
}

/** Writes the text to the system clipboard; answers whether it got there, with a notice either way. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await writeClipboard(text);
  } catch (e) {
    report(e, { onError: "notify", key: CLIPBOARD_NOTICE_KEY }, "clipboard write");
    return false;
  }
  pushNotice({ kind: "success", msg: translate("notice.copied"), key: CLIPBOARD_NOTICE_KEY });
  return true;
}
