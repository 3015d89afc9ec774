// Comparing point ranges while skipping the chunks both sides share may report more than a full
// comparison, never less: every range a full comparison reports is still covered.
import { ChangeSet, RangeSet, RangeValue, type Range, type RangeComparator } from "@codemirror/state";
import { describe, expect, it } from "vitest";

// Reads of a range's start side: each range a comparison walks is read at least once.
let reads = 0;
class Pt extends RangeValue {
  constructor(
    readonly id: number,
    readonly start = 0,
    readonly end = 0,
  ) {
    super();
  }
  eq(other: RangeValue): boolean {
    return other instanceof Pt && other.id === this.id;
  }
}
Pt.prototype.point = true;
Object.defineProperty(Pt.prototype, "startSide", { get: function (this: Pt) { reads++; return this.start; } });
Object.defineProperty(Pt.prototype, "endSide", { get: function (this: Pt) { return this.end; } });

type Reported = [number, number][];
type Compare = (a: RangeSet<Pt>[], b: RangeSet<Pt>[], diff: ChangeSet, c: RangeComparator<Pt>, min: number, share: boolean) => void;

function reported(a: RangeSet<Pt>[], b: RangeSet<Pt>[], diff: ChangeSet, share: boolean): Reported {
  const out: Reported = [];
  const comparator: RangeComparator<Pt> = { compareRange() {}, comparePoint: (from, to) => void out.push([from, to]) };
  (RangeSet.compare as unknown as Compare)(a, b, diff, comparator, 0, share);
  return out;
}

/** The ranges of `full` no range of `shared` covers (an empty one needs a range touching it). */
function uncovered(full: Reported, shared: Reported): Reported {
  const covers = (p: number, q: number) => shared.some(([f, t]) => f <= p && q <= t);
  return full.filter(([from, to]) => {
    if (from === to) return !covers(from, to);
    for (let p = from; p < to; p++) if (!covers(p, p + 1)) return true;
    return false;
  });
}

/** A point of `len` at `at`: a widget when empty (on either side), else a replaced range. */
const pt = (id: number, at: number, len: number, side = 0): Range<Pt> =>
  new Pt(id, len ? 0 : side, len ? 0 : side).range(at, at + len);

function seeded(seed: number) {
  return () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x80000000);
}

const DOC = 20000;
// Apart, but overlapping (which puts ranges in further layers) in the first quarter; enough for
// several chunks a set.
function layer(rand: () => number, ids: { next: number }, count: number): RangeSet<Pt> {
  const ranges: Range<Pt>[] = [];
  for (let i = 0, at = 0; i < count && at < DOC - 60; i++) {
    at += 5 + Math.floor(rand() * (2 * DOC / count - 5));
    const len = rand() < 0.5 ? 0 : 1 + Math.floor(rand() * (at < DOC / 4 && rand() < 0.2 ? 60 : 4));
    ranges.push(pt(ids.next++, at, len, rand() < 0.5 ? -1 : 1));
  }
  return RangeSet.of(ranges, true);
}

describe("comparing point ranges with shared chunks skipped", () => {
  it("still reports everything a full comparison reports, over random edits of several layers", () => {
    const rand = seeded(7);
    const walked = { full: 0, shared: 0 };
    for (let trial = 0; trial < 300; trial++) {
      const ids = { next: 0 };
      const a = [layer(rand, ids, 1500), layer(rand, ids, 800), layer(rand, ids, rand() < 0.3 ? 0 : 1000)];
      const at = Math.floor(rand() * DOC);
      const diff = ChangeSet.of(rand() < 0.5 ? { from: at, insert: "xy" } : { from: at, to: Math.min(DOC, at + 3) }, DOC);
      const b = a.map((set) => set.map(diff));
      // Change one or two sets in a small window elsewhere: drop, add, move a point between sets.
      for (let k = rand() < 0.5 ? 1 : 2; k > 0; k--) {
        const i = Math.floor(rand() * b.length);
        const from = Math.floor(rand() * (diff.newLength - 60)), to = from + Math.floor(rand() * 60);
        const moved: Range<Pt>[] = [], shifted: Range<Pt>[] = [];
        b[i] = b[i].update({
          filterFrom: from,
          filterTo: to,
          filter: (f, t, v) => {
            const r = rand();
            if (r < 0.4) return true;
            // the same value elsewhere in the same set, or in the next set
            if (r < 0.7) shifted.push(v.range(Math.max(0, f - 8 + Math.floor(rand() * 16)), t + Math.floor(rand() * 12)));
            else if (r < 0.85) moved.push(v.range(f, t));
            return false;
          },
          add: rand() < 0.7 ? [pt(ids.next++, from + Math.floor(rand() * (to - from)), Math.floor(rand() * 50))] : [],
          sort: true,
        });
        if (shifted.length) b[i] = b[i].update({ add: shifted, sort: true });
        if (moved.length) {
          const j = (i + 1) % b.length;
          b[j] = b[j].update({ add: moved, sort: true });
        }
      }
      reads = 0;
      const full = reported(a, b, diff, false);
      walked.full += reads;
      reads = 0;
      const shared = reported(a, b, diff, true);
      walked.shared += reads;
      expect(uncovered(full, shared), `trial ${trial}`).toEqual([]);
    }
    // The skipping did take place.
    expect(walked.shared).toBeLessThan(walked.full * 0.9);
  });

  // One chunk of far widgets in the first set, untouched by the edit near the start.
  const far = RangeSet.of(Array.from({ length: 300 }, (_, i) => pt(i, 10 * i, i % 3 ? 0 : 4)));
  const edit = ChangeSet.of({ from: 1, insert: "ab" }, 4000);
  const moved = (set: RangeSet<Pt>) => set.map(edit);
  it.each<[string, RangeSet<Pt>[], RangeSet<Pt>[], [number, number]]>([
    [
      "a replaced range added over widgets of an untouched chunk",
      [far, RangeSet.empty],
      [moved(far), RangeSet.of([pt(1000, 2802, 30)])],
      [2802, 2832],
    ],
    [
      "a replaced range removed from over widgets of an untouched chunk",
      [far, RangeSet.of([pt(1000, 2800, 30)])],
      [moved(far), RangeSet.empty],
      [2802, 2832],
    ],
    [
      "a point moved to another set, the same at the same place as a shared widget",
      [RangeSet.of([pt(2000, 2900, 0)]), far, RangeSet.empty],
      [RangeSet.empty, moved(far), RangeSet.of([pt(2000, 2902, 0)])],
      [2902, 2902],
    ],
    [
      "a widget changed where a shared chunk's replaced range ends",
      [far, RangeSet.of([pt(3000, 2904, 0, 1)])],
      [moved(far), RangeSet.of([pt(3001, 2906, 0, 1)])],
      [2906, 2906],
    ],
    [
      "a replaced range that covered a shared one, now starting inside it",
      [far, RangeSet.of([pt(5000, 2905, 15)])],
      [moved(far), RangeSet.of([pt(5000, 2912, 10)])],
      [2912, 2916],
    ],
  ])("reports %s", (_, a, b, [from, to]) => {
    const full = reported(a, b, edit, false);
    const shared = reported(a, b, edit, true);
    expect(uncovered(full, shared)).toEqual([]);
    expect(uncovered([[from, to]], shared)).toEqual([]);
  });
});
