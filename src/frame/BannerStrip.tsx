import { translate } from "../i18n";
import { useSignposts } from "../editor/editing/signposts";
import { firstBindingText } from "../ground/commandHost";
import { Banner } from "../ground/controls/Banner";

export interface BannerStripProps {
  /** The open tab's edit session, if it carries one. */
  session?: { source?: string | null } | null;
  /** The document store's save error text, if any. */
  saveError?: string | null;
  onClearSaveError?: () => void;
  /** Number of signposts left by an agent; the signpost store's when not given. */
  signposts?: number;
  onClearSignposts?: () => void;
}

/** The strips above the editor: edit session, save error, signposts, in that order. */
export function BannerStrip({ session, saveError, onClearSaveError, signposts, onClearSignposts }: BannerStripProps) {
  const storedSignposts = useSignposts((s) => s.targets.length);
  const signpostCount = signposts ?? storedSignposts;
  const doneKey = firstBindingText("session.complete");
  return (
    <div data-ql-banner-strip="" className="flex shrink-0 flex-col">
      {session ? (
        <Banner
          content={translate("session.editingFor", { source: session.source || "CLI" })}
          actions={[
            { label: translate("session.discard"), command: "session.discard" },
            {
              label: doneKey ? translate("session.done") + " " + doneKey : translate("session.done"),
              command: "session.complete",
              main: true,
            },
          ]}
        />
      ) : null}
      {saveError !== null && saveError !== undefined ? (
        <Banner content={translate("app.saveFailed", { detail: saveError })} onClose={onClearSaveError} />
      ) : null}
      {signpostCount > 0 ? (
        <Banner
          content={translate("signpost.done", { count: String(signpostCount) })}
          actions={[{ label: translate("signpost.jump"), command: "signpost.jump", main: true }]}
          onClose={onClearSignposts ?? useSignposts.getState().clear}
        />
      ) : null}
    </div>
  );
}
