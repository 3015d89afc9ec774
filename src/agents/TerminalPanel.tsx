// Built later; until then the place stays empty.
export default function TerminalPanel(_props: Record<string, unknown>) {
  return null;
}
