// Built later; until then the place stays empty.
export default function AgentSidebar(_props: Record<string, unknown>) {
  return null;
}
