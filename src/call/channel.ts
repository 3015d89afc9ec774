// Output channels: a command that streams its output is handed `{id}`, and the shell sends each
// chunk as the event "ql:channel/<id>". The page interface has none of its own.
import { listenShell } from "./bridge";

export interface OutputChannel {
  /** What the command's arguments carry. */
  readonly arg: { id: string };
  readonly id: string;
  close(): void;
}

let counter = 0;
const pageTag = Math.floor(Math.random() * 0x100000000).toString(36);

export function channelEvent(id: string): string {
  return "ql:channel/" + id;
}

/** Opens a channel whose chunks reach `onChunk` in arrival order until it is closed. */
export function openChannel<T = unknown>(onChunk: (chunk: T) => void): OutputChannel {
  const id = pageTag + "-" + ++counter;
  let open = true;
  const stop = listenShell<T>(channelEvent(id), (chunk) => {
    if (open) onChunk(chunk);
  });
  return {
    id,
    arg: { id },
    close() {
      open = false;
      stop();
    },
  };
}
