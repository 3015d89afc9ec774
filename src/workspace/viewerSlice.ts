// The image viewer slice of the workspace store: the images it holds and the one shown.
import { pushNotice } from "../call";
import { translate } from "../i18n";
import { resolveHomeFor, rootOf } from "../lib/paths";
import { openedRoots } from "./homeMemory";
import { gitRootOf, openImageCall, pathsExist } from "./pathCalls";
import type { Slice } from "./slice";

export const viewerSlice: Slice<
  "openImage" | "selectImage" | "closeImage" | "dropImages" | "restoreViewer"
> = ({ set, get, persist, withClosed }) => ({
  async openImage(pathIn, options = {}) {
    const P = rootOf(pathIn);
    const [exists] = await pathsExist([P]);
    if (!exists) {
      if (!options.quiet) pushNotice({ kind: "error", msg: translate("open.notFound", { path: P }) });
      return false;
    }
    const path = await openImageCall(P, options.quiet === true);
    if (path === null) return false;
    if (!get().entered) {
      const git = await gitRootOf(path);
      const d = get().defaultRoot;
      const home = resolveHomeFor(path, openedRoots(), () => git.root, d === "" ? null : d);
      await get().enterHome(home.root, { kind: home.kind });
    }
    const { images } = get().viewer;
    if (!images.includes(path)) {
      const next = [...images];
      const at = options.index === undefined ? next.length : Math.max(0, Math.min(options.index, next.length));
      next.splice(at, 0, path);
      set({ viewer: { images: next, active: path } });
    } else set({ viewer: { images, active: path } });
    get().setPanelOpen("viewer", true);
    persist();
    return true;
  },

  selectImage(path) {
    const v = get().viewer;
    if (!v.images.includes(path) || v.active === path) return;
    set({ viewer: { images: v.images, active: path } });
    persist();
  },

  closeImage(path) {
    const v = get().viewer;
    const index = v.images.indexOf(path);
    if (index < 0) return;
    const images = v.images.filter((i) => i !== path);
    const active = v.active === path ? (images[Math.min(index, images.length - 1)] ?? null) : v.active;
    set({ viewer: { images, active }, closed: withClosed({ kind: "image", home: get().home.root, path, index }) });
    if (images.length === 0) get().setPanelOpen("viewer", false);
    persist();
  },

  dropImages(paths) {
    const gone = new Set(paths);
    const v = get().viewer;
    const images = v.images.filter((i) => !gone.has(i));
    if (images.length === v.images.length) return;
    let active = v.active;
    if (active !== null && gone.has(active)) {
      const at = v.images.indexOf(active);
      active = images[Math.min(at, images.length - 1)] ?? null;
    }
    set({ viewer: { images, active } });
    if (images.length === 0) get().setPanelOpen("viewer", false);
    persist();
  },

  async restoreViewer(remembered) {
    if (!remembered || remembered.images.length === 0) return { images: [], active: null };
    const answers = await Promise.all(remembered.images.map((p) => openImageCall(p, true)));
    const images: string[] = [];
    let active: string | null = null;
    answers.forEach((a, i) => {
      if (a === null || images.includes(a)) return;
      images.push(a);
      if (remembered.images[i] === remembered.active) active = a;
    });
    return { images, active: active ?? images[0] ?? null };
  },
});
