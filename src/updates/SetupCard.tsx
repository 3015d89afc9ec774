// Built later; until then the place stays empty.
export default function SetupCard(_props: Record<string, unknown>) {
  return null;
}
