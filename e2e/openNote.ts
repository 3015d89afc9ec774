// Starts the program on one note in a fresh home, optionally with settings, and
// waits until the editor shows it and holds the focus.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { makeDirs, startQuillory, type Quillory } from "./harness";

export async function openNote(text: string, settings?: Record<string, unknown>): Promise<{ app: Quillory; file: string }> {
  const dirs = makeDirs();
  if (settings) {
    mkdirSync(path.join(dirs.config, "com.vantor.quillory"), { recursive: true });
    writeFileSync(path.join(dirs.config, "com.vantor.quillory", "settings.json"), JSON.stringify(settings));
  }
  const file = path.join(dirs.home, "note.md");
  writeFileSync(file, text);
  const a = await startQuillory({ args: [file], dirs });
  await a.waitForBoot();
  for (const deadline = Date.now() + 15000; ; ) {
    const shown = await a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "");
    if (shown.length > 0 || text === "") break;
    if (Date.now() > deadline) throw new Error("the document never showed");
    await new Promise((r) => setTimeout(r, 100));
  }
  await a.browser.execute(() => (document.querySelector(".cm-content") as HTMLElement).focus());
  return { app: a, file };
}
