import type { ButtonHTMLAttributes } from "react";
import { runAppCommand } from "../commandHost";
import { cx } from "./cx";
import { tooltipProps } from "./tooltips";

export interface CommandLinkProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  command: string;
  ctx?: unknown;
  title?: string;
}

export function CommandLink({ command, ctx, title, className, onClick, ...rest }: CommandLinkProps) {
  return (
    <button
      type="button"
      className={cx("cursor-pointer text-left underline-offset-2 hover:underline", className)}
      {...(title ? tooltipProps(title) : {})}
      onClick={(e) => {
        onClick?.(e);
        if (!e.defaultPrevented) runAppCommand(command, ctx);
      }}
      {...rest}
    />
  );
}
