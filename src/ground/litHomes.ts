// Where the home lists read which homes have an agent waiting for the user: the agents register
// their lights here, below the lists that show them.
export interface LitHomeSource {
  test(root: string): boolean;
  subscribe(listener: () => void): () => void;
}

let litSource: LitHomeSource | null = null;
const sourceListeners = new Set<() => void>();

/** Registers where the home lists read their lights; answers the unregistration. */
export function setLitHomeSource(source: LitHomeSource | null): () => void {
  litSource = source;
  for (const l of [...sourceListeners]) l();
  return () => {
    if (litSource === source) setLitHomeSource(null);
  };
}

export function isHomeLit(root: string): boolean {
  if (!litSource) return false;
  try {
    return litSource.test(root) === true;
  } catch {
    return false;
  }
}

/** Fires on every change of the lights and when the source itself changes. */
export function subscribeLitHomes(listener: () => void): () => void {
  sourceListeners.add(listener);
  let inner = litSource ? litSource.subscribe(listener) : () => {};
  const resubscribe = () => {
    inner();
    inner = litSource ? litSource.subscribe(listener) : () => {};
  };
  sourceListeners.add(resubscribe);
  return () => {
    sourceListeners.delete(listener);
    sourceListeners.delete(resubscribe);
    inner();
  };
}
