import { SetupCard, WhatsNew } from "../shell/lazy";
import { useCardQueue } from "./cards";

/** The head of the card queue, over the window. */
export function CardHost() {
  const kind = useCardQueue((s) => s.queue[0]?.kind);
  return (
    <>
      <WhatsNew open={kind === "whatsNew"} />
      <SetupCard open={kind === "setup"} />
    </>
  );
}
