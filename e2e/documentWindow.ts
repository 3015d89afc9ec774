import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { startQuillory, type Quillory } from "./harness";

/** Starts the program on one of the files written into a notes folder of its home; `hold` gets each process to stop. */
export async function startOnNote(
  files: Record<string, string>,
  open: string,
  hold: (a: Quillory) => void,
): Promise<{ a: Quillory; dir: string }> {
  const first = await startQuillory({ args: [] });
  hold(first);
  const dir = path.join(first.dirs.home, "notes");
  mkdirSync(dir, { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(path.join(dir, name), text);
  await first.stop();
  const a = await first.restart({ args: [path.join(dir, open)] });
  hold(a);
  await a.waitForBoot();
  await a.browser.waitUntil(
    async () => ((await a.browser.execute(() => document.querySelector(".cm-content")?.textContent ?? "")) as string) !== "",
    { timeout: 15000, timeoutMsg: "the document never showed in the editor" },
  );
  return { a, dir };
}

/** The editor's whole text from its state: the live mode draws markup as its rendered form. */
export const shownText = (a: Quillory) =>
  a.browser.executeAsync((done: (text: string) => void) => {
    const w = window as unknown as {
      __qlAutomation: { editorState(): Promise<{ currentEditor(): { getDoc(): string } | null }> };
    };
    void w.__qlAutomation.editorState().then((m) => done(m.currentEditor()?.getDoc() ?? ""));
  }) as Promise<string>;

/** The texts of the window's banners of one kind, "toast" or "strip". */
export const bannerTexts = (a: Quillory, kind: "toast" | "strip") =>
  a.browser.execute(
    (k: string) => [...document.querySelectorAll(`[data-ql-banner=${k}]`)].map((n) => n.textContent ?? ""),
    kind,
  ) as Promise<string[]>;

/** Sends a command without waiting for its answer: a quit's never comes. */
export const invokeUnanswered = (a: Quillory, cmd: string, args: Record<string, unknown> = {}) =>
  a.browser.execute((c: string, x: Record<string, unknown>) => {
    void (window as unknown as { __QUILLORY__: { invoke(c: string, a: unknown): Promise<unknown> } }).__QUILLORY__
      .invoke(c, x)
      .catch(() => undefined);
  }, cmd, args);

/** The labels of the buttons of the question the window asks. */
export const promptButtons = (a: Quillory) =>
  a.browser.execute(() => [...document.querySelectorAll("[data-ql-confirm] button")].map((b) => b.textContent ?? "")) as Promise<
    string[]
  >;

/** Waits for the question's button labelled `label` and presses it. */
export async function pressPrompt(a: Quillory, label: string) {
  await a.browser.waitUntil(async () => (await promptButtons(a)).includes(label), { timeout: 10000, timeoutMsg: `no "${label}" button` });
  await a.browser.execute((l: string) => {
    [...document.querySelectorAll<HTMLButtonElement>("[data-ql-confirm] button")].find((x) => x.textContent === l)?.click();
  }, label);
}
