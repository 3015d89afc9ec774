import { useSyncExternalStore } from "react";
import { translate } from "../i18n";
import { isHomeLit, subscribeLitHomes } from "./litHomes";

/** A small dot beside a home that has an agent waiting for the user; nothing otherwise. */
export default function AttentionDot({ path, className }: { path: string; className?: string }) {
  const lit = useSyncExternalStore(subscribeLitHomes, () => isHomeLit(path));
  if (!lit) return null;
  const label = translate("workspace.agentNeedsYou");
  return (
    <span
      role="img"
      data-ql-agent-dot="attention"
      aria-label={label}
      data-tip={label}
      className={
        "inline-block size-1.5 shrink-0 rounded-full bg-agent shadow-[0_0_0_2px_color-mix(in_oklab,var(--agent)_30%,transparent)]" +
        (className ? " " + className : "")
      }
    />
  );
}
