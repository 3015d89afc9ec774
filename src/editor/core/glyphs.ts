// Small buttons with inline icons that editor widgets place in the document.
// Widgets build plain DOM, so the icons are SVG text drawn from the same
// lucide set as the rest of the window.
import * as chevronDown from "lucide-react/icons/chevron-down";
import * as chevronUp from "lucide-react/icons/chevron-up";
import * as copy from "lucide-react/icons/copy";
import * as info from "lucide-react/icons/info";
import * as lightbulb from "lucide-react/icons/lightbulb";
import * as link from "lucide-react/icons/link";
import * as messageSquareWarning from "lucide-react/icons/message-square-exclamation-point";
import * as moveDiagonal2 from "lucide-react/icons/move-diagonal-2";
import * as octagonAlert from "lucide-react/icons/octagon-exclamation-point";
import * as triangleAlert from "lucide-react/icons/triangle-exclamation-point";
import * as x from "lucide-react/icons/x";
import { buttonVariants, type ButtonWeight } from "../../ground/controls/Button";
import { cx } from "../../ground/controls/cx";
import { CONTROL_SIZES, ICON_TIERS, type ControlSize, type IconTier } from "../../ground/controls/sizes";
import { zoomed } from "./theme";

type IconNode = [string, Record<string, string>][];

// Each icon module also exports its drawing as data.
const nodeOf = (mod: unknown): IconNode => (mod as { __iconData: { node: IconNode } }).__iconData.node;

export const GLYPHS = {
  chevronDown: nodeOf(chevronDown),
  chevronUp: nodeOf(chevronUp),
  close: nodeOf(x),
  copy: nodeOf(copy),
  imageResize: nodeOf(moveDiagonal2),
  link: nodeOf(link),
  calloutNote: nodeOf(info),
  calloutTip: nodeOf(lightbulb),
  calloutImportant: nodeOf(messageSquareWarning),
  calloutWarning: nodeOf(triangleAlert),
  calloutCaution: nodeOf(octagonAlert),
} satisfies Record<string, IconNode>;

export type Glyph = keyof typeof GLYPHS;

const escapeAttr = (v: string) => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

function element([tag, attrs]: [string, Record<string, string>]): string {
  const list = Object.entries(attrs)
    .filter(([k]) => k !== "key")
    .map(([k, v]) => ` ${k}="${escapeAttr(String(v))}"`)
    .join("");
  return `<${tag}${list}/>`;
}

/** The SVG text of a glyph at the tier's zoomed size. */
export function glyphSvg(glyph: Glyph, tier: IconTier): string {
  const size = zoomed(`${ICON_TIERS[tier]}px`);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
    `stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false" ` +
    `style="display:block;flex-shrink:0;width:${size};height:${size}">` +
    GLYPHS[glyph].map(element).join("") +
    `</svg>`
  );
}

interface ButtonBase {
  size?: ControlSize;
  weight?: ButtonWeight;
  title?: string;
  className?: string;
  tabIndex?: number;
  ariaHidden?: boolean;
}

function baseButton(opts: ButtonBase, square: boolean, extra: string): HTMLButtonElement {
  const size = opts.size ?? "md";
  const weight = opts.weight ?? "ghost";
  const button = document.createElement("button");
  button.type = "button";
  button.className = cx(buttonVariants({ weight, size, square }), extra, opts.className);
  button.setAttribute("data-weight", weight);
  if (opts.tabIndex !== undefined) button.tabIndex = opts.tabIndex;
  if (opts.ariaHidden) button.setAttribute("aria-hidden", "true");
  return button;
}

/** A square icon button; the title is its tooltip and accessible name. */
export function controlButton(opts: ButtonBase & { glyph: Glyph }): HTMLButtonElement {
  const button = baseButton(opts, true, "ql-control");
  if (opts.title) {
    button.setAttribute("data-tip", opts.title);
    button.setAttribute("aria-label", opts.title);
  }
  button.innerHTML = glyphSvg(opts.glyph, CONTROL_SIZES[opts.size ?? "md"].tier);
  return button;
}

/** A button with a text label; the title is a tooltip that describes it. */
export function textButton(opts: ButtonBase & { label: string }): HTMLButtonElement {
  const button = baseButton(opts, false, "ql-control");
  if (opts.title) {
    button.setAttribute("data-tip", opts.title);
    button.setAttribute("aria-description", opts.title);
  }
  button.textContent = opts.label;
  return button;
}
