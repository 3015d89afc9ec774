import type DiffMatchPatch from "diff-match-patch";

export type Dmp = DiffMatchPatch;

let loading: Promise<Dmp> | null = null;

/** diff-match-patch with its default settings, loaded from its own chunk on first use. */
export function loadDmp(): Promise<Dmp> {
  if (!loading) {
    loading = import("diff-match-patch").then((mod) => {
      const Ctor = (mod.default ?? mod) as unknown as new () => Dmp;
      return new Ctor();
    });
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

/**
 * The three-way merge of the editor's text (mine) with the disk's (theirs) over the text both
 * started from. The disk's patches must apply to mine, and mine to the disk's, giving the same
 * text: a fuzzy patch landing on text the user changed would otherwise drop the user's edit.
 * Answers null for a conflict.
 */
export function mergeThreeWay(dmp: Dmp, base: string, theirs: string, mine: string): string | null {
  const [merged, applied] = dmp.patch_apply(dmp.patch_make(base, theirs), mine);
  if (!applied.every(Boolean)) return null;
  const [back, appliedBack] = dmp.patch_apply(dmp.patch_make(base, mine), theirs);
  if (!appliedBack.every(Boolean) || back !== merged) return null;
  return merged;
}
