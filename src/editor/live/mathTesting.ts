// Shared by the editor tests: a math converter that arrives (or fails to) when the test says.
import { resetMathRenderer, setMathImporter } from "./math";

/** Forgets the converter and makes the next load wait for `release`; the converter writes `<math>` around the TeX. */
export function heldMathConverter(loads = true): { release(): void } {
  resetMathRenderer();
  let release!: () => void;
  const arrived = new Promise<void>((r) => (release = r));
  setMathImporter(async () => {
    await arrived;
    if (!loads) throw new Error("no converter");
    return { default: { renderToString: (tex: string) => `<math>${tex}</math>` } };
  });
  return { release };
}
