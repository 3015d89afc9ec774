import { useLayoutEffect, useRef, useState } from "react";
import { errorMessage } from "../call/errorMessage";
import { cx } from "./controls/cx";

export interface InlineNameInputProps {
  initial?: string;
  /** Tree indent in rem. */
  indent?: number;
  variant?: "tree" | "tab";
  validate: (name: string) => string | null;
  onSubmit: (name: string) => unknown;
  onCancel: () => void;
}

/** The end of the part to select: up to the last "." unless that is the first character. */
export function nameSelectionEnd(text: string): number {
  const dot = text.lastIndexOf(".");
  return dot > 0 ? dot : text.length;
}

export function InlineNameInput({ initial = "", indent = 0, variant = "tree", validate, onSubmit, onCancel }: InlineNameInputProps) {
  const ref = useRef<HTMLInputElement>(null);
  const [text, setText] = useState(initial);
  const [error, setError] = useState<string | null>(null);
  const submitting = useRef(false);
  useLayoutEffect(() => {
    setText(initial);
    const el = ref.current;
    if (!el) return;
    el.value = initial;
    el.focus();
    el.setSelectionRange(0, nameSelectionEnd(initial));
  }, [initial]);
  const submit = async () => {
    const name = text.trim();
    const message = validate(name);
    if (message) return setError(message);
    submitting.current = true;
    try {
      await onSubmit(name);
    } catch (e) {
      submitting.current = false;
      setError(errorMessage(e));
    }
  };
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  const tab = variant === "tab";
  return (
    <span className={cx("relative", tab ? "inline-flex w-32 min-w-0 shrink" : "block w-full")}>
      <input
        ref={ref}
        value={text}
        aria-invalid={error ? true : undefined}
        aria-description={error ?? undefined}
        data-tip={error ?? undefined}
        data-ql-inline-name=""
        className={cx(
          "ql-field w-full bg-background px-1 text-sm outline-none",
          error && "border-destructive ring-1 ring-destructive/40",
        )}
        style={tab ? undefined : { marginLeft: `calc(${indent}rem + 8px)`, width: `calc(100% - ${indent}rem - 8px)` }}
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
        }}
        onKeyDown={(e) => {
          if (e.nativeEvent.isComposing) return;
          if (e.key === "Enter") {
            e.preventDefault();
            void submit();
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onCancel();
          }
        }}
        onBlur={() => {
          if (!submitting.current) onCancel();
        }}
        onClick={stop}
        onPointerDown={stop}
        onMouseDown={stop}
        onDoubleClick={stop}
        onContextMenu={stop}
      />
      {error ? (
        tab ? (
          <span
            role="alert"
            className="absolute top-full left-0 z-50 mt-1 rounded border border-border bg-background px-2 py-1 text-xs whitespace-nowrap text-destructive shadow-md"
          >
            {error}
          </span>
        ) : (
          <span role="alert" className="block text-[11px] text-destructive" style={{ marginLeft: `calc(${indent}rem + 8px)` }}>
            {error}
          </span>
        )
      ) : null}
    </span>
  );
}
