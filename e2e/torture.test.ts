// A few fixed seeds of the torture schedules (e2e/torture.ts says what each run checks): other
// programs writing the open document in every way, typing, pastes, quits and kills of the
// program, and at the end every byte typed and every byte written by another program still in
// the document or in a copy the window named. bench/torture/run runs as many seeds as wanted.
import { expect, it } from "vitest";
import { ALL_KINDS, describe as told, makeSchedule, runSchedule, type Kind } from "./torture";

// Left out here, run by the bench: a writer holding the file open (plain or between a
// truncation and its write), a write-back of bytes the program saved itself, 1-5 MB pastes, and
// a bare chmod (a save under way puts the old mode back). The seeds change the mode only to ones
// a conflict copy, made with the usual mode of a new file, does not exceed.
const KINDS: Kind[] = ALL_KINDS.filter((k) => !["held", "truncate", "writeBackOwn", "bigPaste", "chmod"].includes(k));

it.each([4, 101, 31])("seed %i: every token typed, pasted or written by another program survives", { timeout: 600000 }, async (seed) => {
  const schedule = makeSchedule(seed, 14, KINDS);
  const outcome = await runSchedule(schedule);
  expect(outcome.ok, told(schedule, outcome)).toBe(true);
});
