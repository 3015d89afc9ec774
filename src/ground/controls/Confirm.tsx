import { useEffect, useRef } from "react";
import { create } from "zustand";
import { translate } from "../../i18n";
import { Button } from "./Button";
import { ModalFrame } from "./Modal";

export interface ConfirmRequest {
  message: string;
  detail?: string;
  confirmLabel: string;
  /** The label of the button that answers no; "Cancel" when absent. */
  cancelLabel?: string;
}

interface Pending extends ConfirmRequest {
  id: number;
  resolve: (ok: boolean) => void;
}

let nextPromptId = 1;

export const usePromptStore = create<{ pending: Pending | null }>(() => ({ pending: null }));

/** Asks for a confirmation; a prompt still pending is answered "no" first. */
export function confirmPrompt(req: ConfirmRequest): Promise<boolean> {
  const old = usePromptStore.getState().pending;
  if (old) old.resolve(false);
  return new Promise<boolean>((resolve) => {
    usePromptStore.setState({ pending: { ...req, id: nextPromptId++, resolve } });
  });
}

function answer(p: Pending, ok: boolean) {
  if (usePromptStore.getState().pending === p) usePromptStore.setState({ pending: null });
  p.resolve(ok);
}

export interface ConfirmDialogProps extends ConfirmRequest {
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({ message, detail, confirmLabel, cancelLabel, onConfirm, onCancel }: ConfirmDialogProps) {
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    cancel.current?.focus();
  }, []);
  return (
    <ModalFrame onDismiss={onCancel} width="min(20rem, 90vw)">
      <div data-ql-confirm="" className="p-4">
        <p className="text-sm">{message}</p>
        {detail ? <p className="mt-1 break-all text-xs text-muted-foreground">{detail}</p> : null}
        <div className="mt-4 flex justify-end gap-2">
          <Button ref={cancel} weight="outline" size="lg" onClick={onCancel}>
            {cancelLabel ?? translate("common.cancel")}
          </Button>
          <Button weight="solid" tone="destructive" size="lg" onClick={onConfirm}>
            {confirmLabel}
          </Button>
        </div>
      </div>
    </ModalFrame>
  );
}

/** Shows the pending confirmation, if any; the window root renders it once. */
export function PendingConfirm() {
  const pending = usePromptStore((s) => s.pending);
  if (!pending) return null;
  return (
    <ConfirmDialog
      key={pending.id}
      message={pending.message}
      detail={pending.detail}
      confirmLabel={pending.confirmLabel}
      cancelLabel={pending.cancelLabel}
      onConfirm={() => answer(pending, true)}
      onCancel={() => answer(pending, false)}
    />
  );
}
