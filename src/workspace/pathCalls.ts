// What the workspace store asks the native side about paths: whether they exist, the git root
// around one, and an image opened for the viewer.
import { call } from "../call";

interface GitRootResult {
  path: string;
  root: string | null;
}

export async function gitRootOf(path: string): Promise<GitRootResult> {
  const answer = await call<GitRootResult | null>("git_root_of", { path }, { onError: "log" });
  if (!answer || typeof answer.path !== "string") return { path, root: null };
  return answer;
}

/** Existence of each path; a failed call counts every path as existing. */
export async function pathsExist(paths: string[]): Promise<boolean[]> {
  if (paths.length === 0) return [];
  const answer = await call<boolean[] | null>("paths_exist", { paths }, { onError: "log" });
  if (!Array.isArray(answer) || answer.length !== paths.length) return paths.map(() => true);
  return answer.map((v) => v !== false);
}

export async function openImageCall(path: string, quiet: boolean): Promise<string | null> {
  const answer = await call<{ path?: string } | null>("open_image", { path }, { onError: quiet ? "log" : "notify" });
  return answer && typeof answer.path === "string" ? answer.path : null;
}
