// One region of the window (the editor, a panel, a card) that a fault inside it takes down alone:
// it shows a short error state with a way to draw it again, and the rest of the window goes on.
import { Component, useEffect, useState, type ReactNode } from "react";
import { translate } from "../i18n";
import { Button } from "./controls";

type FaultSource = (listener: (error: unknown) => void) => () => void;

/** Turns a fault reported from outside React (an editor update) into a throw in this region's render. */
function FaultGate({ faults, children }: { faults: FaultSource; children: ReactNode }) {
  const [fault, setFault] = useState<{ error: unknown } | null>(null);
  useEffect(() => faults((error) => setFault((f) => f ?? { error })), [faults]);
  if (fault) throw fault.error;
  return children;
}

interface Props {
  /** The region's name, written on its error state as `data-ql-region-error`. */
  region: string;
  /** Faults reported from outside React that take the region down as well. */
  faults?: FaultSource;
  /** What drawing the region again does, for its button's label: the editor reloads its document. */
  reload?: "document" | "region";
  className?: string;
  children: ReactNode;
}

interface State {
  failed: boolean;
  round: number;
}

export class RegionBoundary extends Component<Props, State> {
  state: State = { failed: false, round: 0 };

  static getDerivedStateFromError(): Partial<State> {
    // React writes the error and its component stack to the console, and so to the log.
    return { failed: true };
  }

  private again = () => this.setState((s) => ({ failed: false, round: s.round + 1 }));

  render() {
    const { region, faults, reload = "region", className, children } = this.props;
    if (this.state.failed) {
      return (
        <div
          role="alert"
          data-ql-region-error={region}
          className={
            "flex h-full min-h-16 flex-col items-center justify-center gap-2 p-4 text-center text-sm text-muted-foreground " +
            (className ?? "")
          }
        >
          <p>{translate("region.failed")}</p>
          <Button weight="outline" onClick={this.again}>
            {translate(reload === "document" ? "region.reloadDocument" : "region.reload")}
          </Button>
        </div>
      );
    }
    // A new round mounts the region afresh.
    return faults ? (
      <FaultGate key={this.state.round} faults={faults}>
        {children}
      </FaultGate>
    ) : (
      <RoundKey key={this.state.round}>{children}</RoundKey>
    );
  }
}

function RoundKey({ children }: { children: ReactNode }) {
  return children;
}
