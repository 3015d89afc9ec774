// The shell does not hand the page an image whose header declares more pixels than its budget:
// it answers 413 with the declared size instead, which an <img> only sees as a failed load.

import { formatCount } from "../i18n";

export interface RefusedImage {
  format: string;
  width: number;
  height: number;
  /** frames of an animation; 1 for a still image */
  frames: number;
}

/** The shell's budget, in megapixels, for the note shown with a refused image. */
export const IMAGE_MEGAPIXEL_BUDGET = 50;

/** The note shown in a refused image's place. */
export function refusedImageNote(name: string, image: RefusedImage, translate: (key: "widget.imageTooLarge" | "widget.animationTooLarge", params: Record<string, string>) => string): string {
  const params = {
    name,
    width: formatCount(image.width),
    height: formatCount(image.height),
    frames: formatCount(image.frames),
    limit: String(IMAGE_MEGAPIXEL_BUDGET),
  };
  return translate(image.frames > 1 ? "widget.animationTooLarge" : "widget.imageTooLarge", params);
}

/** The size of a local image the shell refused as too large, asked after its load failed; null for any other failure. */
export async function refusedImage(url: string): Promise<RefusedImage | null> {
  if (!url.startsWith("asset:")) return null;
  try {
    const res = await fetch(url);
    if (res.status !== 413) return null;
    const body = (await res.json()) as Partial<RefusedImage>;
    if (typeof body.width !== "number" || typeof body.height !== "number") return null;
    const frames = typeof body.frames === "number" && body.frames > 1 ? body.frames : 1;
    return { format: String(body.format ?? ""), width: body.width, height: body.height, frames };
  } catch {
    return null;
  }
}
