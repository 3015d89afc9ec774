// Work an opening can do without: run once the page has drawn its next frame, so that a long
// document's first frame does not wait for it.

/** Runs `fn` in a task after the next frame is drawn (a task soon where frames are not drawn); the result cancels it. */
export function afterNextPaint(fn: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let frame: number | null = null;
  const run = () => {
    timer = null;
    fn();
  };
  if (typeof requestAnimationFrame === "function") {
    // A frame callback runs before its frame is drawn; a task it queues runs after.
    frame = requestAnimationFrame(() => {
      frame = null;
      timer = setTimeout(run, 0);
    });
  } else timer = setTimeout(run, 0);
  return () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = timer = null;
  };
}
