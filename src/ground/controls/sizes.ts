export type ControlSize = "sm" | "md" | "lg";
export type IconTier = "chrome" | "control" | "inline" | "empty";
export type TextStyle = "body" | "label" | "note";

export const TEXT_STYLES: Record<TextStyle, string> = {
  body: "text-sm",
  label: "text-xs",
  note: "text-[11px]",
};

export const CONTROL_SIZES: Record<ControlSize, { px: number; text: TextStyle; gutter: number; tier: IconTier }> = {
  sm: { px: 20, text: "note", gutter: 6, tier: "inline" },
  md: { px: 24, text: "label", gutter: 8, tier: "control" },
  lg: { px: 32, text: "body", gutter: 12, tier: "chrome" },
};

export const ICON_TIERS: Record<IconTier, number> = { chrome: 16, control: 14, inline: 12, empty: 24 };
