/** The stand-in of a lazily loaded module whose owner has not landed it yet. */
export default function EmptyChunk(_props: Record<string, unknown>) {
  return null;
}
