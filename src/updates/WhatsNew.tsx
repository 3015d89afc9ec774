import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { openExternal } from "../editor/live/links";
import { translate } from "../i18n";
import { getAppInfo } from "../ground/appInfo";
import { Button } from "../ground/controls/Button";
import { KeyCombo } from "../commands/KeyCombo";
import { CHANGELOG_PAGE, SUPPORT_PAGE } from "../ground/addresses";
import { defaultNotes, dismissWhatsNew, useCardQueue } from "./cards";
import { CardShell } from "./CardShell";
import { parseInline, parseNotes, type Block, type Inline } from "./notes";

function renderInline(parts: Inline[]): ReactNode[] {
  return parts.map((p, i) => {
    switch (p.kind) {
      case "text":
        return p.text;
      case "code":
        return (
          <code key={i} className="rounded bg-muted px-1 font-mono text-[0.92em]">
            {p.text}
          </code>
        );
      case "bold":
        return (
          <strong key={i} className="font-semibold">
            {renderInline(p.children)}
          </strong>
        );
      case "em":
        return <em key={i}>{renderInline(p.children)}</em>;
      case "keys":
        return <KeyCombo key={i} binding={p.binding} className="align-baseline" />;
      case "link":
        return (
          <a
            key={i}
            href={p.href}
            className="text-primary underline"
            onClick={(e) => {
              e.preventDefault();
              void openExternal(p.href);
            }}
          >
            {renderInline(p.children)}
          </a>
        );
    }
  });
}

function BlockView({ block }: { block: Block }) {
  if (block.kind === "heading")
    return <div className="mt-2 text-xs font-medium tracking-wide text-muted-foreground uppercase">{renderInline(parseInline(block.text))}</div>;
  if (block.kind === "paragraph") return <p className="my-1.5">{renderInline(parseInline(block.text))}</p>;
  return (
    <ul className="my-1.5 list-disc space-y-1 pl-5">
      {block.items.map((item, i) => (
        <li key={i}>{renderInline(parseInline(item))}</li>
      ))}
    </ul>
  );
}

export default function WhatsNew() {
  const head = useCardQueue((s) => s.queue[0]);
  const notes = useMemo(() => (head?.kind === "whatsNew" ? head.notes : undefined) ?? defaultNotes(), [head]);
  const parsed = useMemo(() => parseNotes(notes.body), [notes.body]);
  const [product, setProduct] = useState("Quillory");
  const gotIt = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    let live = true;
    void getAppInfo().then((info) => live && setProduct(info.productName));
    gotIt.current?.focus();
    return () => {
      live = false;
    };
  }, []);
  const dismiss = () => void dismissWhatsNew();
  return (
    <CardShell
      marker={{ "data-ql-whats-new": "" }}
      onDismiss={dismiss}
      hero={notes.hero}
      eyebrow={translate("whatsNew.eyebrow", { product, version: notes.version })}
      title={parsed.title ? renderInline(parseInline(parsed.title)) : null}
      actions={
        <>
          <Button data-ql-whats-new-changelog="" onClick={() => void openExternal(CHANGELOG_PAGE)}>
            {translate("whatsNew.changelog")}
          </Button>
          <div className="flex-1" />
          <Button weight="outline" data-ql-whats-new-support="" onClick={() => void openExternal(SUPPORT_PAGE)}>
            {translate("whatsNew.support")}
          </Button>
          <Button ref={gotIt} weight="solid" data-ql-whats-new-dismiss="" onClick={dismiss}>
            {translate("whatsNew.dismiss")}
          </Button>
        </>
      }
    >
      {parsed.body.map((b, i) => (
        <BlockView key={i} block={b} />
      ))}
    </CardShell>
  );
}
