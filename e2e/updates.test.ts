import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { logFile, startQuillory, until, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});

const settingsFile = (a: Quillory) => path.join(a.dirs.config, "com.vantor.quillory", "settings.json");
const readSettings = (a: Quillory) => (existsSync(settingsFile(a)) ? readFileSync(settingsFile(a), "utf8") : "");
const settings = (a: Quillory) => JSON.parse(readSettings(a) || "{}");

async function cardTexts(a: Quillory) {
  return (await a.browser.execute(() => {
    const card = document.querySelector("[data-ql-whats-new]");
    if (!card) return null;
    const q = (s: string) => card.querySelector(s)?.textContent ?? null;
    return {
      eyebrow: q("[data-ql-card-eyebrow]"),
      title: q("[data-ql-card-title]"),
      items: [...card.querySelectorAll("[data-ql-card-body] li")].map((li) => li.textContent),
      focused: document.activeElement?.hasAttribute("data-ql-whats-new-dismiss") ?? false,
    };
  })) as { eyebrow: string; title: string; items: string[]; focused: boolean } | null;
}

it("a fresh profile shows the what's-new card once; the palette shows it again unrecorded", { timeout: 120000 }, async () => {
  app = await startQuillory();
  await app.waitForBoot();
  const a = app;
  await (await a.browser.$("[data-ql-whats-new]")).waitForExist({ timeout: 10000 });
  expect(await cardTexts(a)).toEqual({
    eyebrow: "Quillory v0.15.6",
    title: "The window comes to the desktop you're on",
    items: [
      "One setup card: open .md files here, install qlr, write agent prompts with ⌃G",
      "Menu-bar icon: left-click summons the window to your desktop, right-click shows the menu",
      "⌥⌘M shrinks the window to a mini size; narrow windows get a compact top row",
      "Tables now show strikethrough and math inside cells",
    ],
    focused: true,
  });
  // Off macOS the setup card has nothing to offer: its revision is recorded at once.
  await until(() => settings(a).setup_card_rev === 1, "setup_card_rev is 1");
  expect(settings(a).last_seen_version).toBe(null);
  await a.browser.keys(["Escape"]);
  await until(() => settings(a).last_seen_version === "0.15.6", "the version is recorded as seen");
  expect(await a.browser.$("[data-ql-whats-new]").isExisting()).toBe(false);

  app = await a.restart();
  const b = app;
  await b.waitForBoot();
  await until(() => logFile(b).includes("update_attempt: outcome"), "the start-up attempt ended", 20000);
  expect(await b.browser.$("[data-ql-whats-new]").isExisting()).toBe(false);

  const before = readSettings(b);
  await b.browser.keys(["Control", "Shift", "p"]);
  await b.browser.waitUntil(
    async () => (await b.browser.execute(() => (document.activeElement as HTMLInputElement | null)?.value ?? "")) === ">",
    { timeout: 8000 },
  );
  for (const ch of "What's New") await b.browser.keys([ch]);
  await new Promise((r) => setTimeout(r, 300));
  await b.browser.keys(["Enter"]);
  await (await b.browser.$("[data-ql-whats-new]")).waitForExist({ timeout: 10000 });
  await (await b.browser.$("[data-ql-whats-new-dismiss]")).click();
  await new Promise((r) => setTimeout(r, 500));
  expect(await b.browser.$("[data-ql-whats-new]").isExisting()).toBe(false);
  expect(readSettings(b)).toBe(before);
});

it("the start-up attempt against the unreachable endpoints shows no notice and runs once", { timeout: 120000 }, async () => {
  app = await startQuillory();
  await app.waitForBoot();
  const a = app;
  await until(() => /update_attempt: outcome unreachable/.test(logFile(a)), "the attempt found no source", 20000);
  await a.browser.execute(() => {
    window.dispatchEvent(new Event("blur"));
    window.dispatchEvent(new Event("focus"));
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await new Promise((r) => setTimeout(r, 1500));
  expect(logFile(a).match(/update_attempt: outcome/g)).toHaveLength(1);
  const notices = (await a.browser.execute(() =>
    [...document.querySelectorAll("[data-ql-notice]")].map((n) => n.textContent),
  )) as string[];
  expect(notices.filter((t) => /update|version/i.test(t))).toEqual([]);
  expect(settings(a).update_fail_notice ?? null).toBe(null);
});
