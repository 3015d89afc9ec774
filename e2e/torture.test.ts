// A few fixed seeds of the torture schedules (e2e/torture.ts says what each run checks): other
// programs writing the open document in every way, typing, pastes, quits and kills of the
// program, and at the end every byte typed and every byte written by another program still in
// the document or in a copy the window named. bench/torture/run runs as many seeds as wanted.
import { expect, it } from "vitest";
import { ALL_KINDS, describe as told, makeSchedule, runSchedule } from "./torture";

// Three seeds whose schedules together draw every generator: 72 a held writer, a truncation
// with a gap, a write-back of the program's own bytes, a 1.5 MB paste and a chmod, under CPU
// load; 445 a quit and a kill around a held writer and a truncation; 534 a SIGTERM, a folder
// moved away and made again, a recreation and write-backs.
it.each([72, 445, 534])("seed %i: every token typed, pasted or written by another program survives", { timeout: 600000 }, async (seed) => {
  const schedule = makeSchedule(seed, 14, ALL_KINDS);
  const outcome = await runSchedule(schedule);
  expect(outcome.ok, told(schedule, outcome)).toBe(true);
});
