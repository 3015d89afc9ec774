// Built later; until then the place stays empty.
export default function FeedbackComposer(_props: Record<string, unknown>) {
  return null;
}
