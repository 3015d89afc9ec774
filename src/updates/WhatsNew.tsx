// Built later; until then the place stays empty.
export default function WhatsNew(_props: Record<string, unknown>) {
  return null;
}
