import { useEffect, useRef, useState } from "react";
import { translate } from "../i18n";
import { getAppInfo } from "../ground/appInfo";
import { Button } from "../ground/controls/Button";
import { Toggle } from "../ground/controls/Toggle";
import { acceptSetupCard, SETUP_ITEMS, useCardQueue, type SetupItem } from "./cards";
import { CardShell } from "./CardShell";

export default function SetupCard() {
  const head = useCardQueue((s) => s.queue[0]);
  const items = head?.kind === "setup" ? head.items : [];
  const [off, setOff] = useState<ReadonlySet<SetupItem>>(new Set());
  const [product, setProduct] = useState("Quillory");
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    let live = true;
    void getAppInfo().then((info) => live && setProduct(info.productName));
    ok.current?.focus();
    return () => {
      live = false;
    };
  }, []);
  const skip = () => void acceptSetupCard([]);
  const rows = SETUP_ITEMS.filter((it) => items.includes(it.id));
  return (
    <CardShell
      marker={{ "data-ql-setup-card": "" }}
      onDismiss={skip}
      eyebrow={product}
      title={translate("setupCard.title")}
      actions={
        <>
          <div className="flex-1" />
          <Button data-ql-setup-card-skip="" onClick={skip}>
            {translate("setupCard.skip")}
          </Button>
          <Button
            ref={ok}
            weight="solid"
            data-ql-setup-card-ok=""
            onClick={() => void acceptSetupCard(rows.map((r) => r.id).filter((id) => !off.has(id)))}
          >
            {translate("setupCard.ok")}
          </Button>
        </>
      }
    >
      <ul className="flex flex-col gap-3">
        {rows.map((it) => (
          <li key={it.id} data-ql-setup-item={it.id} className="flex items-center gap-3">
            <div className="min-w-0 flex-1">
              <div>{translate(it.label)}</div>
              <div data-ql-setup-item-hint="" className="text-xs text-muted-foreground">
                {translate(it.hint)}
              </div>
            </div>
            <Toggle
              checked={!off.has(it.id)}
              ariaLabel={translate(it.label)}
              onChange={(on) =>
                setOff((prev) => {
                  const next = new Set(prev);
                  if (on) next.delete(it.id);
                  else next.add(it.id);
                  return next;
                })
              }
            />
          </li>
        ))}
      </ul>
      <p data-ql-setup-card-note="" className="mt-3 text-xs text-muted-foreground">
        {translate("setupCard.note")}
      </p>
    </CardShell>
  );
}
