import { call } from "../call";
import { translate } from "../i18n";
import { confirmPrompt } from "../ground/controls/Confirm";
import { baseName } from "../lib/paths";
import { leaveWithoutSaving, unsavablePaths, type LeavePrompt } from "./store";

// Asked when the window is closed or the program quit while text cannot be saved: keep the
// window, or leave all the same, the text kept for the next start (or given up when it could
// not be kept either).
async function ask(closing: boolean, kept: boolean): Promise<void> {
  const paths = unsavablePaths();
  if (paths.length === 0) return;
  const ok = await confirmPrompt({
    message: translate(kept ? "quit.unsavedKept" : "quit.unsavedFailing", { name: paths.map(baseName).join(", ") }),
    detail: paths.join(" · "),
    confirmLabel: translate(closing ? "quit.closeAnyway" : "quit.quitAnyway"),
    cancelLabel: translate("quit.keepWindow"),
  });
  if (!ok) return;
  leaveWithoutSaving();
  void call(closing ? "plugin:window|close" : "app_quit", {}, { onError: "log" });
}

/** The question, for the document store's host; answers at once. */
export const leavePrompt: LeavePrompt = (closing, kept) => void ask(closing, kept);
