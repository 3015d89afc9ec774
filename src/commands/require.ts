import { documentStore, workspace, type DocumentLike, type WorkspaceLike } from "./sources";

/** The workspace store a command acts on; fails as not built while the store is not there. */
export function requireWorkspace(): WorkspaceLike {
  const ws = workspace();
  if (!ws) throw new Error("not built yet: workspace store");
  return ws;
}

export function requireDocuments(): DocumentLike {
  const docs = documentStore();
  if (!docs) throw new Error("not built yet: document store");
  return docs;
}
