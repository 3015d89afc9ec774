// Start-up work the first frame with the document does not need: the panels' and dialogs' modules,
// the late services, the start-up trace. Queued at once, their evaluation stood between the
// editor's mount and its first frame on screen.
import { editorShown } from "../documents/parking";
import { afterNextPaint } from "../editor/core/afterPaint";
import { currentEditor } from "../editor/core/state";

/**
 * Runs `fn` once, in a task after the frame that first shows the editor, or after `limitMs` where
 * no editor shows (an image opened, a card drawn first). The result cancels it.
 */
export function afterFirstText(fn: () => void, limitMs = 1500): () => void {
  let over = false;
  let cancelPaint: (() => void) | null = null;
  const finish = () => {
    stop();
    clearTimeout(timer);
    cancelPaint?.();
  };
  const run = () => {
    if (over) return;
    over = true;
    finish();
    fn();
  };
  const shown = () => {
    cancelPaint ??= afterNextPaint(run);
  };
  const stop = editorShown.subscribe(shown);
  const timer = setTimeout(run, limitMs);
  if (currentEditor() !== null) shown();
  return () => {
    over = true;
    finish();
  };
}
