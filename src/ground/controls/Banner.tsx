import type { ReactNode } from "react";
import { translate } from "../../i18n";
import { runAppCommand } from "../commandHost";
import { Button, IconButton } from "./Button";
import { cx } from "./cx";
import type { BannerAction } from "../../call/notices";

export interface BannerProps {
  content: ReactNode;
  actions?: BannerAction[];
  onClose?: () => void;
  variant?: "strip" | "toast";
}

/** A message bar: a notice card ("toast") or a full-width strip above the editor. */
export function Banner({ content, actions = [], onClose, variant = "strip" }: BannerProps) {
  const toast = variant === "toast";
  return (
    <div
      data-ql-banner={variant}
      className={cx(
        "flex items-center gap-2 px-3 py-1.5 text-sm",
        toast
          ? "pointer-events-auto max-w-[28rem] rounded-md border border-border bg-background shadow-lg"
          : "w-full border-b border-border bg-muted",
      )}
    >
      <div className={cx("min-w-0 flex-1", toast ? "break-words [overflow-wrap:anywhere]" : "truncate")}>{content}</div>
      {actions.map((a, i) => (
        <Button
          key={i}
          size="sm"
          weight={a.main ? "outline" : "ghost"}
          onClick={() => runAppCommand(a.command, a.target ?? {})}
        >
          {a.label}
        </Button>
      ))}
      {onClose ? <IconButton icon="close" size="sm" title={translate("notice.dismiss")} onClick={onClose} /> : null}
    </div>
  );
}
