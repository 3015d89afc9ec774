// The frame that shows an image in the text, and the size its alt text asks for: the parts the
// rendered inline text and the editor's image widget share.
import type { SyntaxNode } from "@lezer/common";
import { refusedImage, refusedImageNote, type RefusedImage } from "../../call/imageBudget";
import { translate } from "../../i18n";
import { controlButton } from "../core/glyphs";
import { ZOOM_PROPERTY } from "../core/theme";

export interface ImageLabel {
  alt: string;
  width?: number;
  height?: number;
}

const SIZE = /^([0-9]+)(?:x([0-9]+))?$/;

export function parseImageSize(altText: string): ImageLabel {
  const bar = altText.lastIndexOf("|");
  if (bar < 0) return { alt: altText };
  const m = SIZE.exec(altText.slice(bar + 1));
  if (!m) return { alt: altText };
  const width = Number(m[1]);
  const height = m[2] === undefined ? undefined : Number(m[2]);
  if (!(width > 0) || (height !== undefined && !(height > 0))) return { alt: altText };
  const alt = altText.slice(0, bar > 0 && altText[bar - 1] === "\\" ? bar - 1 : bar);
  return height === undefined ? { alt, width } : { alt, width, height };
}

const zoomedPx = (px: number) => `calc(${px}px * var(${ZOOM_PROPERTY}, 1))`;

// Pixels a paint decodes within a frame on a slow machine.
const CHEAP_DECODE_PIXELS = 1_000_000;

// A picture that failed to load, by its address, for a while. A frame made again for it (a long
// line's parts are drawn again as the view measures and scrolls) shows the failure at once: loading
// it again drew a frame of another height each time, so the line was measured and drawn again, and
// 2,700 copies of one missing picture kept the page busy for good. One question of the shell serves
// all the copies.
const FAILURE_KEPT_MS = 10_000;
const failures = new Map<string, { at: number; refused: Promise<RefusedImage | null> }>();

function knownFailure(src: string) {
  const known = failures.get(src);
  if (known && performance.now() - known.at < FAILURE_KEPT_MS) return known;
  failures.delete(src);
  return null;
}

function failed(src: string) {
  const known = knownFailure(src);
  if (known) return known;
  // Kept in the order they failed: only the oldest can have run out, and the rest are left unread.
  for (const [key, { at }] of failures) {
    if (performance.now() - at < FAILURE_KEPT_MS) break;
    failures.delete(key);
  }
  const fresh = { at: performance.now(), refused: refusedImage(src) };
  failures.set(src, fresh);
  return fresh;
}

// The size of each picture that loaded, by its address. A frame made again for it (its line left
// the view and came back) is laid out at that size at once: it was laid out at none until the
// picture loaded again, so the lines below it moved each time, and the view kept at the end
// chased them. Oldest first, so the first entries are the ones to drop.
const SIZES_KEPT = 4096;
const sizes = new Map<string, { width: number; height: number }>();

function rememberSize(src: string, img: HTMLImageElement): void {
  if (!(img.naturalWidth > 0 && img.naturalHeight > 0)) return;
  sizes.delete(src);
  sizes.set(src, { width: img.naturalWidth, height: img.naturalHeight });
  if (sizes.size > SIZES_KEPT) sizes.delete(sizes.keys().next().value!);
}

function showFailure(frame: HTMLElement, src: string, label: ImageLabel, refused: Promise<RefusedImage | null>): void {
  frame.className = "ql-image-broken";
  frame.textContent = translate("widget.imageLoadFailed", { src: label.alt || src });
  void refused.then((image) => {
    if (image && frame.className === "ql-image-broken") tooLarge(frame, src, label, image);
  });
}

export function ImageFrame(src: string, label: ImageLabel): HTMLElement {
  const frame = document.createElement("span");
  const known = knownFailure(src);
  if (known) {
    showFailure(frame, src, label, known.refused);
    return frame;
  }
  frame.className = "ql-image-frame";
  const img = document.createElement("img");
  img.className = "ql-image";
  img.alt = label.alt;
  if (label.width !== undefined) {
    img.style.width = zoomedPx(label.width);
    if (label.height !== undefined) img.style.aspectRatio = `${label.width} / ${label.height}`;
  } else {
    const size = sizes.get(src);
    const natural = () => {
      if (img.naturalWidth > 0) img.style.width = zoomedPx(img.naturalWidth);
      // Its own shape from now on: the file may have changed since.
      if (size) img.style.removeProperty("aspect-ratio");
    };
    if (size) {
      img.style.width = zoomedPx(size.width);
      img.style.aspectRatio = `${size.width} / ${size.height}`;
    }
    if (img.complete && img.naturalWidth > 0) natural();
    else img.addEventListener("load", natural, { once: true });
  }
  img.addEventListener("error", () => showFailure(frame, src, label, failed(src).refused), { once: true });
  img.addEventListener(
    "load",
    () => {
      failures.delete(src);
      rememberSize(src, img);
    },
    { once: true },
  );
  img.src = src;
  // Painted only once decoded: the first paint of a picture not decoded yet decodes it on the page's
  // thread, which held the page for seconds for tens of megapixels. Laid out meanwhile, so nothing
  // moves. A small one already here is shown at once, without a frame of blank.
  const cheap = img.complete && img.naturalWidth * img.naturalHeight > 0 && img.naturalWidth * img.naturalHeight <= CHEAP_DECODE_PIXELS;
  if (typeof img.decode === "function" && !cheap) {
    img.style.visibility = "hidden";
    const shown = () => img.style.removeProperty("visibility");
    img.decode().then(shown, shown);
  }
  const handle = controlButton({
    glyph: "imageResize",
    size: "md",
    title: translate("widget.resizeImage"),
    className: "ql-image-handle",
    tabIndex: -1,
    ariaHidden: true,
  });
  frame.append(img, handle);
  return frame;
}

const fileName = (src: string) => {
  const last = src.slice(src.lastIndexOf("/") + 1);
  try {
    return decodeURIComponent(last).split("/").pop() || last;
  } catch {
    return last;
  }
};

/** The place of an image too large to decode: its size on the page, its name and why it is not shown. */
function tooLarge(frame: HTMLElement, src: string, label: ImageLabel, image: RefusedImage): void {
  frame.className = "ql-image-too-large";
  frame.dataset.qlImageSize = `${image.width}x${image.height}`;
  frame.style.width = zoomedPx(label.width ?? image.width);
  frame.style.aspectRatio = label.width !== undefined && label.height !== undefined ? `${label.width} / ${label.height}` : `${image.width} / ${image.height}`;
  frame.textContent = refusedImageNote(fileName(src), image, translate);
}

/**
 * The destination of a Link or Image node: the URL after its "](", not a bare web address the
 * description holds (which the parser also marks as a URL, and finds first).
 */
export function destinationOf(node: SyntaxNode): SyntaxNode | null {
  let marks = 0;
  for (let c = node.firstChild; c; c = c.nextSibling) {
    if (c.name === "LinkMark") marks++;
    else if (c.name === "URL" && marks >= 2) return c;
  }
  return null;
}
