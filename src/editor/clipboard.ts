import { report } from "../call/call";
import { pushNotice } from "../call/notices";
import { translate } from "../i18n";

export const CLIPBOARD_NOTICE_KEY = "clipboard";

/** Writes the text to the system clipboard; answers whether it got there, with a notice either way. */
export async function copyText(text: string): Promise<boolean> {
  try {
    const clip = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
    if (!clip || typeof clip.writeText !== "function") throw new Error("clipboard unavailable");
    await clip.writeText(text);
  } catch (e) {
    report(e, { onError: "notify", key: CLIPBOARD_NOTICE_KEY }, "clipboard write");
    return false;
  }
  pushNotice({ kind: "success", msg: translate("notice.copied"), key: CLIPBOARD_NOTICE_KEY });
  return true;
}
