// A key combination as key caps, one per display part: the cheat sheet's and the notes' form.
import { Kbd } from "../ground/controls/Kbd";
import { cx } from "../ground/controls/cx";
import { bindingParts, type Platform } from "./keys";

export function KeyCombo({ binding, platform, className }: { binding: string; platform?: Platform; className?: string }) {
  return (
    <span data-ql-key-combo={binding} className={cx("inline-flex items-center gap-0.5", className)}>
      {bindingParts(binding, platform).map((p, i) => (
        <Kbd key={i}>{p}</Kbd>
      ))}
    </span>
  );
}
