import { useEffect, useRef, useState } from "react";
import { call, handle } from "../call/call";
import { EditorHost } from "../editor/host/EditorHost";
import type { EditorHandle } from "../editor/core/state";
import { translate } from "../i18n";
import { Button, IconButton } from "../ground/controls/Button";
import { DialogHeader, ModalFrame } from "../ground/controls/Modal";
import { useFeedbackComposer } from "../ground/windowStore";
import {
  buildFeedbackPayload,
  diagnosticsLine,
  hasDiagnostics,
  sendFeedback,
  stripDiagnostics,
  type FeedbackContext,
} from "./feedback";

const UNKNOWN: FeedbackContext = { version: "unknown", os: "unknown", channel: "unknown", language: "unknown" };

type SendState = { kind: "idle" } | { kind: "sending" } | { kind: "sent"; withEmail: boolean } | { kind: "error"; message: string };

export default function FeedbackComposer() {
  const close = () => useFeedbackComposer.getState().close();
  const [context, setContext] = useState<FeedbackContext | null>(null);
  const [initial, setInitial] = useState("");
  const [body, setBody] = useState("");
  const [email, setEmail] = useState("");
  const [included, setIncluded] = useState(true);
  const [state, setState] = useState<SendState>({ kind: "idle" });
  const editor = useRef<EditorHandle | null>(null);

  useEffect(() => {
    let live = true;
    void handle(call<FeedbackContext>("feedback_context", {}, { onError: "throw" }), { onError: "log" }, "feedback context", UNKNOWN).then(
      (c) => {
        if (!live) return;
        const ctx = c ?? UNKNOWN;
        const block = diagnosticsLine(ctx) + "\n\n";
        setContext(ctx);
        setInitial(block);
        setBody(block);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const toggle = () => {
    const h = editor.current;
    if (!h || !context) return;
    const text = h.getDoc();
    const next = hasDiagnostics(text) ? stripDiagnostics(text) : diagnosticsLine(context) + "\n\n" + text;
    h.view.dispatch({ changes: { from: 0, to: text.length, insert: next }, userEvent: "input" });
    h.view.focus();
  };

  const send = async () => {
    if (!context || state.kind === "sending") return;
    if (stripDiagnostics(body).trim() === "") {
      setState({ kind: "error", message: translate("feedback.emptyBody") });
      return;
    }
    setState({ kind: "sending" });
    const result = await sendFeedback(buildFeedbackPayload(body, email, context));
    if (result.ok) setState({ kind: "sent", withEmail: email.trim() !== "" });
    else setState({ kind: "error", message: result.message ?? translate("feedback.errorNetwork") });
  };

  return (
    <ModalFrame onScrimPress={close} onDismiss={close} anchor="top" offset="8vh" width="min(680px, 92vw)" className="max-h-[84vh]">
      <div data-ql-feedback="" className="flex min-h-0 flex-1 flex-col">
        <DialogHeader
          title={translate("feedback.title")}
          trailing={
            <IconButton icon="close" title={translate("feedback.close")} onClick={close} />
          }
        />
        {state.kind === "sent" ? (
          <div data-ql-feedback-sent="" className="flex flex-col items-center gap-4 px-6 py-10 text-center text-sm">
            <p>{translate(state.withEmail ? "feedback.sentWithEmail" : "feedback.sent")}</p>
            <Button weight="outline" onClick={close}>
              {translate("feedback.close")}
            </Button>
          </div>
        ) : (
          <div className="flex min-h-0 flex-1 flex-col">
            <p className="border-b border-border px-4 py-2 text-xs text-muted-foreground">{translate("feedback.hint")}</p>
            <div data-ql-feedback-editor="" className="relative min-h-[13rem] flex-1 overflow-hidden">
              {context ? (
                <EditorHost
                  standalone
                  initialDoc={initial}
                  docVersion={0}
                  docPath={null}
                  mode="live"
                  initialCursor="end"
                  onReady={(h) => {
                    editor.current = h;
                    h.view.focus();
                  }}
                  onChange={(doc) => {
                    const text = doc.toString();
                    setBody(text);
                    setIncluded(hasDiagnostics(text));
                  }}
                />
              ) : null}
            </div>
            <div className="flex flex-col gap-2 border-t border-border px-4 py-3 text-xs">
              <label className="flex items-start gap-2">
                <input type="checkbox" data-ql-feedback-diagnostics="" checked={included} onChange={toggle} />
                <span>
                  {translate("feedback.diagnosticsHint")}
                  {context ? " — " + [context.version, context.os, context.channel, context.language].join(" · ") : ""}
                  {included ? null : <em> {translate("feedback.diagnosticsOff")}</em>}
                </span>
              </label>
              <label className="flex items-center gap-2">
                <span>{translate("feedback.emailLabel")}</span>
                <input
                  type="email"
                  data-ql-feedback-email=""
                  className="ql-field min-w-0 flex-1"
                  placeholder={translate("feedback.emailPlaceholder")}
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                />
              </label>
              <div className="flex items-center gap-3">
                <Button weight="solid" data-ql-feedback-send="" disabled={state.kind === "sending"} onClick={() => void send()}>
                  {translate(state.kind === "sending" ? "feedback.sending" : "feedback.send")}
                </Button>
                {state.kind === "error" ? (
                  <span data-ql-feedback-error="" className="text-destructive">
                    {state.message}
                  </span>
                ) : null}
              </div>
            </div>
          </div>
        )}
      </div>
    </ModalFrame>
  );
}
