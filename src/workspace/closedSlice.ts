// The closed stack of the workspace store: tabs, images and homes closed, reopened last first.
import { saveHomeMemory } from "./homeMemory";
import type { Slice } from "./slice";
import type { ClosedItem } from "./storeState";

export const MAX_CLOSED = 10;

/** The closed stack with `item` on top, at most MAX_CLOSED long. */
export function pushClosed(closed: readonly ClosedItem[], item: ClosedItem): ClosedItem[] {
  return [...closed, item].slice(-MAX_CLOSED);
}

export const closedSlice: Slice<"reopenClosed"> = ({ set, get, persist, setTabs }) => ({
  async reopenClosed() {
    while (get().closed.length > 0) {
      const closed = [...get().closed];
      const item = closed.pop()!;
      set({ closed });
      if (item.kind === "home") {
        saveHomeMemory(item.memory, item.memory.root);
        if (await get().enterHome(item.memory.root)) return;
      } else if (item.kind === "image") {
        if (get().home.root !== item.home && !(await get().enterHome(item.home))) continue;
        if (await get().openImage(item.path, { quiet: true, index: item.index })) return;
      } else {
        if (!(await get().openPath(item.path, { pin: item.pinned }))) continue;
        const tabs = [...get().tabs];
        const at = tabs.findIndex((t) => t.path === item.path);
        if (at >= 0) {
          const [t] = tabs.splice(at, 1);
          tabs.splice(Math.min(item.index, tabs.length), 0, { ...t, mode: item.mode });
          setTabs(tabs);
          persist();
        }
        return;
      }
    }
  },
});
