// The program launched on the start-up benchmarks' small note, and its process found again.
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { makeDirs, QUILLORY_BIN, startQuillory, type Quillory } from "../../e2e/harness";

// The small note the program is launched on; its first line is what the first text frame shows.
export const NOTE = "# Groceries\n\nMilk, eggs, and the bread from the corner shop.\n\n- [ ] apples\n- [x] coffee\n";

/** Starts `bin` (the program of QUILLORY_BIN by default) on the note, in directories of its own, and waits for its boot. */
export async function launchOnNote(bin?: string): Promise<{ app: Quillory; pid: () => number | undefined }> {
  const dirs = makeDirs();
  const note = path.join(dirs.home, "groceries.md");
  writeFileSync(note, NOTE);
  const app = await startQuillory({ dirs, args: [note], bin });
  const pid = () => programOf(bin ?? QUILLORY_BIN, dirs.home);
  try {
    await app.waitForBoot(30000);
  } catch (e) {
    await app.stop();
    app.cleanup();
    throw e;
  }
  return { app, pid };
}

// The program of a run's HOME (other drivers and programs may run on the machine), by its file's
// name as the kernel keeps it (15 characters): a copy of the program may be named otherwise.
function programOf(bin: string, home: string): number | undefined {
  const name = path.basename(bin).slice(0, 15);
  for (const entry of readdirSync("/proc")) {
    const pid = Number(entry);
    if (!pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/comm`, "utf8").trim() !== name) continue;
      if (readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(`HOME=${home}`)) return pid;
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return undefined;
}
