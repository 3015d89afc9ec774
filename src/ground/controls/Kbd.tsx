import type { ReactNode } from "react";
import { firstBindingText } from "../commandHost";
import { cx } from "./cx";

export function Kbd({ children, className }: { children?: ReactNode; className?: string }) {
  return (
    <kbd
      className={cx(
        "inline-flex min-w-[1.3rem] items-center justify-center rounded border border-border px-1.5 py-0.5 text-center font-sans text-[11px] text-muted-foreground",
        className,
      )}
    >
      {children}
    </kbd>
  );
}

/** The key cap of a command's first key binding; nothing when it has none. */
export function KeyHint({ id, className }: { id: string; className?: string }) {
  const text = firstBindingText(id);
  if (!text) return null;
  return <Kbd className={className}>{text}</Kbd>;
}
