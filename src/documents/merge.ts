import type DiffMatchPatch from "diff-match-patch";
import { differingMiddle, type RemoteChange } from "../editor/remote";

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

const LINES_NAMED = 40000;

/**
 * The edits that turn `before` into `after`, in `before`'s positions: a diff of whole lines, each
 * changed run of lines trimmed to what differs in it. On a large document this is far cheaper
 * than a diff of characters, which first searches for a long shared middle.
 */
export function editsBetween(dmp: Dmp, before: string, after: string): RemoteChange[] {
  const { chars1, chars2, lineArray } = dmp.diff_linesToChars_(before, after);
  const diffs = dmp.diff_main(chars1, chars2, false);
  dmp.diff_charsToLines_(diffs, lineArray);
  const changes: RemoteChange[] = [];
  let pos = 0;
  for (let i = 0; i < diffs.length; ) {
    if (diffs[i][0] === 0) {
      pos += diffs[i++][1].length;
      continue;
    }
    let removed = "";
    let inserted = "";
    for (; i < diffs.length && diffs[i][0] !== 0; i++) {
      if (diffs[i][0] < 0) removed += diffs[i][1];
      else inserted += diffs[i][1];
    }
    // Past so many distinct lines diff-match-patch names the rest of a text as one line: such a
    // run is diffed again on its own, which always makes progress since it is the smaller text.
    const lumped = lineArray.length >= LINES_NAMED && (removed.length < before.length || inserted.length < after.length);
    const parts = lumped ? editsBetween(dmp, removed, inserted) : [differingMiddle(removed, inserted)];
    for (const c of parts) changes.push({ from: pos + c.from, to: pos + c.to, insert: c.insert });
    pos += removed.length;
  }
  return changes;
}
