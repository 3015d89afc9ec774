import { cva } from "class-variance-authority";
import { forwardRef, type ButtonHTMLAttributes, type ReactNode } from "react";
import { cx } from "./cx";
import { Icon, type IconName } from "./Icon";
import { CONTROL_SIZES, type ControlSize } from "./sizes";
import { tooltipProps } from "./tooltips";

export type ButtonWeight = "ghost" | "outline" | "solid";
export type ButtonTone = "default" | "destructive";

export const buttonVariants = cva(
  "ql-state inline-flex items-center justify-center gap-1.5 whitespace-nowrap transition-colors select-none disabled:cursor-not-allowed disabled:opacity-40 aria-disabled:cursor-not-allowed aria-disabled:opacity-40",
  {
    variants: {
      weight: {
        ghost: "text-muted-foreground",
        outline: "border border-border text-foreground",
        solid: "bg-primary text-primary-foreground",
      },
      tone: { default: "", destructive: "" },
      size: {
        sm: "h-5 px-1.5 text-[11px]",
        md: "h-6 px-2 text-xs",
        lg: "h-8 px-3 text-sm",
      },
      square: { true: "px-0", false: "" },
    },
    compoundVariants: [
      { weight: "solid", tone: "destructive", className: "bg-destructive text-destructive-foreground" },
      { weight: "outline", tone: "destructive", className: "text-destructive" },
      { weight: "ghost", tone: "destructive", className: "text-destructive" },
      { square: true, size: "sm", className: "w-5" },
      { square: true, size: "md", className: "w-6" },
      { square: true, size: "lg", className: "w-8" },
    ],
    defaultVariants: { weight: "ghost", tone: "default", size: "md", square: false },
  },
);

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  weight?: ButtonWeight;
  tone?: ButtonTone;
  size?: ControlSize;
  /** Tooltip text; it describes the button (its content stays its name). */
  tip?: string;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { weight = "ghost", tone = "default", size = "md", tip, className, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      data-weight={weight}
      className={cx(buttonVariants({ weight, tone, size }), className)}
      {...(tip ? tooltipProps(tip) : {})}
      {...rest}
    />
  );
});

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "title"> {
  icon: IconName;
  /** Tooltip and accessible name. */
  title: string;
  size?: ControlSize;
  weight?: ButtonWeight;
  active?: boolean;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { icon, title, size = "md", weight = "ghost", active, className, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      data-weight={weight}
      aria-pressed={active === undefined ? undefined : active}
      className={cx(buttonVariants({ weight, size, square: true }), className)}
      {...tooltipProps(title, { name: true })}
      {...rest}
    >
      <Icon name={icon} tier={CONTROL_SIZES[size].tier} />
    </button>
  );
});

export interface RowButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  tip?: string;
  children?: ReactNode;
}

export const RowButton = forwardRef<HTMLButtonElement, RowButtonProps>(function RowButton(
  { tip, className, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={cx("ql-state flex w-full items-center gap-2 text-left disabled:cursor-not-allowed disabled:opacity-40", className)}
      {...(tip ? tooltipProps(tip) : {})}
      {...rest}
    />
  );
});
