import { existsSync, writeFileSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { logFile, makeDirs, programPids, readSettings, startQuillory, until, type Quillory } from "./harness";

let app: Quillory | undefined;
afterEach(async () => {
  await app?.stop();
  app?.cleanup();
  app = undefined;
});


async function openPanel(a: Quillory, title = "Settings") {
  await (await a.browser.$(`button[aria-label="${title}"]`)).click();
  const panel = await a.browser.$("[data-ql-settings]");
  await panel.waitForExist({ timeout: 8000 });
  // The version arrives with the opening's reads; once it shows, the statuses have answered too.
  await (await a.browser.$("[data-ql-settings-version]")).waitForExist({ timeout: 8000 });
  return panel;
}

function panelButton(a: Quillory, name: string) {
  return a.browser.$(`//div[@data-ql-settings]//button[normalize-space(.)="${name}"]`);
}

async function pressed(a: Quillory): Promise<string[]> {
  return (await a.browser.execute(() =>
    [...document.querySelectorAll('[data-ql-setting="theme"] button[aria-pressed="true"]')].map((b) => b.textContent),
  )) as string[];
}

async function chooseLanguage(a: Quillory, value: string) {
  // The choice is taken once the panel holds the settings it read: before, the list is disabled.
  await (await a.browser.$('[data-ql-setting="language"] select')).waitForEnabled({ timeout: 8000 });
  await a.browser.execute((v: string) => {
    const select = document.querySelector('[data-ql-setting="language"] select') as HTMLSelectElement;
    select.value = v;
    select.dispatchEvent(new Event("change", { bubbles: true }));
  }, value);
}

async function residentSwitch(a: Quillory) {
  return a.browser.$('[data-ql-setting="resident"] [role="switch"]');
}

interface Record11 {
  [key: string]: unknown;
}

const FILE_ORDER = [
  "resident", "language", "theme", "scratch_dir", "welcome_seed_rev", "preferred_agent", "check_spelling",
  "last_seen_version", "setup_card_rev", "update_source_memory", "update_fail_notice",
];

async function liveRecord(a: Quillory): Promise<Record11> {
  const r = await a.invoke("get_settings");
  if (!("ok" in r)) throw new Error("get_settings failed");
  return r.ok as Record11;
}

describe("the settings panel in the real window", () => {
  it("opens from the settings button with this build's groups, rows and texts, and no notice", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    await openPanel(app);
    const shape = (await app.browser.execute(() => {
      const root = document.querySelector("[data-ql-settings]")!;
      const groups = [...root.querySelectorAll("[data-ql-settings-group]")].map((g) => ({
        title: g.querySelector("h3")!.textContent,
        rows: [...g.querySelectorAll("[data-ql-setting]")].map((r) => r.getAttribute("data-ql-setting")),
      }));
      const text = (sel: string) => root.querySelector(sel)?.textContent ?? null;
      return {
        title: root.querySelector("h2")!.textContent,
        close: root.querySelector('button[aria-label="Close"]') !== null,
        width: (root.closest('[role="dialog"]') as HTMLElement).getBoundingClientRect().width,
        rem: parseFloat(getComputedStyle(document.documentElement).fontSize),
        groups,
        themes: [...root.querySelectorAll('[data-ql-setting="theme"] button')].map((b) => b.textContent),
        languages: [...root.querySelectorAll('[data-ql-setting="language"] option')].map((o) => o.textContent),
        relaunch: [...root.querySelectorAll("button")].some((b) => b.textContent === "Relaunch to apply"),
        outline: text('[data-ql-setting="outline"]'),
        scratch: text('[data-ql-setting="scratch"]'),
        agent: text('[data-ql-setting="defaultAgent"]'),
        agentControl: root.querySelector('[data-ql-setting="defaultAgent"] [data-ql-setting-control]') !== null,
        resident: text('[data-ql-setting="resident"]'),
        links: [...root.querySelectorAll("[data-ql-setting-link]")].map((l) => l.textContent),
        about: text("[data-ql-settings-about]"),
        notices: document.querySelector("[data-ql-notices]")?.textContent ?? "",
      };
    })) as Record<string, unknown> & { width: number; rem: number };
    expect(shape.title).toBe("Settings");
    expect(shape.close).toBe(true);
    expect(shape.width).toBeCloseTo(32 * shape.rem, 0);
    expect(shape.groups).toEqual([
      { title: "Appearance", rows: ["theme", "language", "outline"] },
      { title: "Files", rows: ["scratch"] },
      { title: "Agent", rows: ["defaultAgent"] },
      { title: "System integration", rows: ["resident"] },
      { title: "Help & about", rows: [] },
    ]);
    expect(shape.themes).toEqual(["Follow system", "Light", "Dark"]);
    expect(shape.languages).toEqual(["Follow system", "中文", "日本語", "한국어", "English"]);
    expect(shape.relaunch).toBe(false);
    expect(shape.outline).toBe("Margin outline");
    expect(shape.scratch).toBe("Scratch folderChoose folder…Current: ~/Quillory (default)");
    expect(shape.agent).toBe("Default agentYou and your agent, editing the same file — coming to Linux.");
    expect(shape.agentControl).toBe(false);
    // Xvfb has no tray host: the row says why staying in the tray does nothing here.
    expect(shape.resident).toBe("Stay in the trayThis desktop shows no tray icon, so closing the window quits Quillory");
    expect(shape.links).toEqual(["Keyboard shortcutsCtrl+/", "Open Welcome guide", "Send feedback"]);
    expect(shape.about).toMatch(/^QuilloryVersion 0\.15\.6.*Markdown, written and read in one place\.$/);
    expect(shape.notices).toBe("");
    expect(await pressed(app)).toEqual(["Follow system"]);

    // Escape closes it; the backdrop too.
    await app.browser.keys("Escape");
    await (await app.browser.$("[data-ql-settings]")).waitForExist({ reverse: true, timeout: 5000 });
    await openPanel(app);
    await app.browser.execute(() =>
      document.querySelector("[data-ql-modal]")!.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })),
    );
    await (await app.browser.$("[data-ql-settings]")).waitForExist({ reverse: true, timeout: 5000 });
  });

  it("Dark darkens the window and stores the preference; Follow system stores null", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    await openPanel(app);
    await (await panelButton(app, "Dark")).click();
    await until(() => readSettings(app!).includes('"theme": "dark"'), "the dark theme in settings.json");
    await app.browser.waitUntil(
      async () => (await app!.browser.execute(() => document.documentElement.classList.contains("dark"))) === true,
      { timeout: 5000, timeoutMsg: "the page did not turn dark" },
    );
    expect(await app.browser.execute(() => localStorage.getItem("ql.theme.effective"))).toBe("dark");
    expect(await pressed(app)).toEqual(["Dark"]);
    const live = await liveRecord(app);
    expect(live.theme).toBe("dark");
    // The whole record, pretty and in file order (the driver's reply does not keep the order).
    const ordered: Record11 = {};
    for (const key of FILE_ORDER) ordered[key] = live[key];
    const memory = live.update_source_memory as Record11;
    ordered.update_source_memory = { last_good: memory.last_good, last_good_failed: memory.last_good_failed };
    expect(Object.keys(live).sort()).toEqual([...FILE_ORDER].sort());
    expect(readSettings(app)).toBe(JSON.stringify(ordered, null, 2));

    await (await panelButton(app, "Follow system")).click();
    await until(() => readSettings(app!).includes('"theme": null'), "theme null in settings.json");
    expect(await pressed(app)).toEqual(["Follow system"]);
  });

  it("a new language is stored, asks for a relaunch, and the relaunched program speaks it", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    await openPanel(app);
    await chooseLanguage(app, "ja");
    await until(() => readSettings(app!).includes('"language": "ja"'), "language ja in settings.json");
    const relaunch = await panelButton(app, "Relaunch to apply");
    await relaunch.waitForExist({ timeout: 5000 });
    // The running page keeps its language.
    expect(await (await app.browser.$("[data-ql-settings] h2")).getText()).toBe("Settings");

    await chooseLanguage(app, "en");
    await until(() => readSettings(app!).includes('"language": "en"'), "language en in settings.json");
    await relaunch.waitForExist({ reverse: true, timeout: 5000 });

    await chooseLanguage(app, "ja");
    await until(() => readSettings(app!).includes('"language": "ja"'), "language ja again");
    const old = programPids(app.dirs.home);
    expect(old).toHaveLength(1);
    await (await panelButton(app, "Relaunch to apply")).click();
    await until(() => {
      const now = programPids(app!.dirs.home);
      return now.length === 1 && now[0] !== old[0];
    }, "a new process took over", 20000);
    await until(() => (logFile(app!).match(/startup: builder setup reached at/g) ?? []).length >= 2,
      "the new process finished its set-up");
    process.kill(programPids(app.dirs.home)[0], "SIGTERM");
    await until(() => programPids(app!.dirs.home).length === 0, "the relaunched program ended");

    app = await app.restart();
    await app.waitForBoot();
    expect(await app.browser.execute(() => document.documentElement.getAttribute("data-ui-lang"))).toBe("ja");
    await openPanel(app, "設定");
    expect(await (await app.browser.$("[data-ql-settings] h2")).getText()).toBe("設定");
    expect(await (await panelButton(app, "再起動して適用")).isExisting()).toBe(false);
  });

  it("turning residence off is stored, and closing the window then ends the program", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    await openPanel(app);
    const toggle = await residentSwitch(app);
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    await toggle.click();
    await until(() => readSettings(app!).includes('"resident": false'), "resident false in settings.json");
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    expect(programPids(app.dirs.home)).toHaveLength(1);
    await app.closeWindow();
    await until(() => programPids(app!.dirs.home).length === 0, "the program ended");
  });

  it("a settings folder that cannot be made shows its notice and the toggle returns to on", async () => {
    const dirs = makeDirs();
    const blocker = path.join(dirs.root, "blocker");
    writeFileSync(blocker, "not a folder");
    app = await startQuillory({ dirs, env: { XDG_CONFIG_HOME: path.join(blocker, "config") } });
    await app.waitForBoot();
    // Without a settings folder no version was ever seen: the what's-new card comes first.
    await (await app.browser.$("[data-ql-whats-new]")).waitForExist({ timeout: 10000 });
    await app.browser.keys(["Escape"]);
    await (await app.browser.$("[data-ql-whats-new]")).waitForExist({ reverse: true, timeout: 5000 });
    await openPanel(app);
    const toggle = await residentSwitch(app);
    await toggle.click();
    const notices = await app.browser.$("[data-ql-notices]");
    await notices.waitForExist({ timeout: 8000 });
    expect(await notices.getText()).toMatch(
      new RegExp("^Failed to create directory " + path.join(blocker, "config").replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")),
    );
    await app.browser.waitUntil(async () => (await toggle.getAttribute("aria-checked")) === "true", {
      timeout: 5000,
      timeoutMsg: "the toggle stayed off",
    });
    expect(existsSync(path.join(blocker, "config"))).toBe(false);
  });
});
