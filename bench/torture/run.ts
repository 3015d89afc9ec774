// Run through bench/torture/run: schedules of the seeds FIRST_SEED .. FIRST_SEED+N-1, or SEEDS.
import { ALL_KINDS, describe, makeSchedule, runSchedule, type Kind } from "../../e2e/torture";

const first = Number(process.env.FIRST_SEED ?? 1);
const n = Number(process.env.N ?? 20);
const steps = Number(process.env.STEPS ?? 30);
const kinds = (process.env.KINDS ? process.env.KINDS.split(",") : ALL_KINDS) as Kind[];
// SEEDS: a comma-separated list run instead of FIRST_SEED .. FIRST_SEED+N-1 (to run a finding again).
const seeds = process.env.SEEDS ? process.env.SEEDS.split(",").map(Number) : Array.from({ length: n }, (_, k) => first + k);

let ran = 0;
let events = 0;
let failed = 0;
let knownOnly = 0;
let broke = 0;
const started = Date.now();
for (const seed of seeds) {
  const schedule = makeSchedule(seed, steps, kinds);
  const t = Date.now();
  const outcome = await runSchedule(schedule);
  ran++;
  events += outcome.events;
  const secs = ((Date.now() - t) / 1000).toFixed(0);
  if (outcome.ok) {
    console.log(`seed ${seed}: ${outcome.events} events, ok (${secs} s)`);
    if (process.env.VERBOSE) console.log(describe(schedule, outcome));
  }
  else {
    if (outcome.problems.length > 0) failed++;
    else if (outcome.known.length > 0) knownOnly++;
    else broke++;
    console.log(`seed ${seed}: ${outcome.events} events, FAILED (${secs} s)\n${describe(schedule, outcome)}`);
  }
  console.log(`  so far: ${ran} schedules, ${events} events, ${failed} failed, ${knownOnly} only in the known class, ${broke} broke off`);
}
const mins = ((Date.now() - started) / 60000).toFixed(1);
console.log(`${ran} schedules, ${events} events (${(events / Math.max(1, ran)).toFixed(1)} a schedule) in ${mins} min: ${failed} failed, ${knownOnly} failed only in the known class (a writer holding the file across a save), ${broke} broke off (the program or page stopped answering)`);
