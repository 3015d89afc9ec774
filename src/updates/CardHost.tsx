import { useEffect, useRef } from "react";
import { currentEditor } from "../editor/core/state";
import { SetupCard, WhatsNew } from "./cardChunks";
import { useCardQueue } from "./cards";

/** The head of the card queue, over the window. */
export function CardHost() {
  const kind = useCardQueue((s) => s.queue[0]?.kind);
  const shown = useRef(false);
  useEffect(() => {
    if (kind) {
      shown.current = true;
      return;
    }
    // A start-up card opens before the editor mounts, so its dialog has no focus to hand back;
    // typing goes on in the editor.
    const active = document.activeElement;
    if (shown.current && (active === null || active === document.body)) currentEditor()?.view.focus();
    shown.current = false;
  }, [kind]);
  return (
    <>
      <WhatsNew open={kind === "whatsNew"} />
      <SetupCard open={kind === "setup"} />
    </>
  );
}
