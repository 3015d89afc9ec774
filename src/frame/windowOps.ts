// The window operations behind the pin button, the mini-window toggle and the window title.
import { call, logError } from "../call/call";
import { pushNotice } from "../call/notices";
import { translate } from "../i18n";
import { getAppInfo } from "../ground/appInfo";
import { applyDesktopFeatures, useDesktopFeatures } from "../ground/desktopFeatures";
import { miniWindowStep, type WindowFrame } from "../ground/layoutMath";
import { useWindowStore } from "../ground/windowStore";

function windowCall<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>("plugin:window|" + op, args, { onError: "throw" }) as Promise<T>;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// Wayland lets no program keep its window on top or place it: the two are not offered there. Until
// the native side has said, they are.
const placementDenied = () => useDesktopFeatures.getState().windowPlacement === false;

/** Why the window cannot be kept on top here, or null. */
export function alwaysOnTopUnavailable(): string | null {
  return placementDenied() ? translate("cmd.disabled.alwaysOnTop") : null;
}

/** Why the window cannot be made a mini window here, or null. */
export function miniWindowUnavailable(): string | null {
  return placementDenied() ? translate("cmd.disabled.miniWindow") : null;
}

// Run before the page has heard what the display allows (it asks late in the start): asked now,
// so a refusal is its reason, not a failure.
async function unavailable(why: () => string | null): Promise<boolean> {
  if (useDesktopFeatures.getState().windowPlacement === null) {
    applyDesktopFeatures(await call<unknown, null>("desktop_features", {}, { onError: "log" }, null));
  }
  const reason = why();
  if (reason) pushNotice({ kind: "info", msg: reason, key: "window-placement" });
  return reason !== null;
}

/** Keeps the window above others, or stops; the flag changes only when the window did. */
export async function toggleAlwaysOnTop(): Promise<void> {
  if (await unavailable(alwaysOnTopUnavailable)) return;
  const next = !useWindowStore.getState().alwaysOnTop;
  await windowCall("set_always_on_top", { value: next });
  useWindowStore.getState().setAlwaysOnTop(next);
}

/** The window's outer position and inner size in logical pixels. */
export async function readWindowFrame(): Promise<WindowFrame> {
  const [scale, pos, size] = await Promise.all([
    windowCall<unknown>("scale_factor"),
    windowCall<{ x?: unknown; y?: unknown }>("outer_position"),
    windowCall<{ width?: unknown; height?: unknown }>("inner_size"),
  ]);
  const s = num(scale) > 0 ? num(scale) : 1;
  return { x: num(pos?.x) / s, y: num(pos?.y) / s, width: num(size?.width) / s, height: num(size?.height) / s };
}

/** Shrinks the window to 600 by 480 where it stands, or returns it to the frame it had. */
export async function toggleMiniWindow(): Promise<void> {
  if (await unavailable(miniWindowUnavailable)) return;
  if (await windowCall<boolean>("is_fullscreen")) return;
  if (await windowCall<boolean>("is_maximized")) await windowCall("unmaximize");
  const current = await readWindowFrame();
  const { target, remember } = miniWindowStep(current, useWindowStore.getState().miniFrom);
  await windowCall("set_size", { value: { Logical: { width: target.width, height: target.height } } });
  await windowCall("set_position", { value: { Logical: { x: target.x, y: target.y } } });
  useWindowStore.getState().setMiniFrom(remember);
}

/** Titles the window with the product name; answers the cancel for an unmount before the answer. */
export function setWindowTitle(): () => void {
  let cancelled = false;
  void getAppInfo()
    .then((info) => (cancelled ? undefined : windowCall("set_title", { value: info.productName })))
    .catch((e) => logError("window title", e));
  return () => {
    cancelled = true;
  };
}
