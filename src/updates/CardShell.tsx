import type { ReactNode } from "react";
import { ModalFrame } from "../ground/controls/Modal";

// A quill over a page, drawn in the theme's colours.
export function Glyph({ size }: { size: number }) {
  return (
    <svg viewBox="0 0 32 32" width={size} height={size} aria-hidden="true" className="block shrink-0">
      <rect x="1" y="1" width="30" height="30" rx="7" className="fill-foreground" />
      <path d="M9 23c4-1 7-4 9.5-8.5L23 8c-3 .5-6.5 3-9 7-1.6 2.6-3 5.4-5 8z" className="fill-background" />
      <path d="M9 25h14" strokeWidth="1.6" strokeLinecap="round" className="stroke-background" />
    </svg>
  );
}

export interface CardShellProps {
  onDismiss: () => void;
  hero?: string | null;
  eyebrow: string;
  title?: ReactNode;
  children?: ReactNode;
  actions: ReactNode;
  marker: Record<string, string>;
}

export function CardShell({ onDismiss, hero, eyebrow, title, children, actions, marker }: CardShellProps) {
  return (
    <ModalFrame onScrimPress={onDismiss} onDismiss={onDismiss} width="min(480px, 90vw)">
      <div data-ql-card="" {...marker} className="flex min-h-0 flex-col">
        <div className="aspect-[2/1] w-full shrink-0 overflow-hidden border-b border-border">
          {hero ? (
            <img data-ql-card-media="hero" src={hero} alt="" className="size-full object-cover" />
          ) : (
            <div data-ql-card-media="cover" className="flex size-full items-center justify-center bg-muted">
              <Glyph size={64} />
            </div>
          )}
        </div>
        <div className="flex min-h-0 flex-col gap-2 px-5 pt-4 pb-3">
          <div data-ql-card-eyebrow="" className="flex items-center gap-1.5 text-xs text-muted-foreground">
            <Glyph size={16} />
            <span>{eyebrow}</span>
          </div>
          {title ? (
            <h2 data-ql-card-title="" className="text-[1.5em] leading-tight font-semibold">
              {title}
            </h2>
          ) : null}
          <div data-ql-card-body="" className="min-h-0 overflow-y-auto text-sm">
            {children}
          </div>
        </div>
        <div data-ql-card-actions="" className="flex shrink-0 items-center gap-2 border-t border-border px-5 py-3">
          {actions}
        </div>
      </div>
    </ModalFrame>
  );
}
