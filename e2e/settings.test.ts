import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { logFile, makeDirs, programPids, readSettings, settingsFile, startQuillory, until, waitForValue, type Quillory } from "./harness";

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
    // The desktop's answer about a tray host may come after the panel opened (a loaded machine):
    // the row says why once it has come.
    await app.browser.waitUntil(
      async () => ((await app!.browser.execute(() => document.querySelector('[data-ql-setting="resident"]')?.textContent ?? "")) as string).includes("no tray icon"),
      { timeout: 10000, timeoutMsg: "the resident row never said why it does nothing here" },
    );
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

describe("a settings file the program cannot read whole", () => {
  const version: string = JSON.parse(
    readFileSync(fileURLToPath(new URL("../native/config/quillory.conf.json", import.meta.url)), "utf8"),
  ).version;
  // The file's form of a record: its keys and those of its two inner records in file order.
  const fileText = (r: Record11) => {
    const memory = r.update_source_memory as Record11;
    const notice = r.update_fail_notice as Record11 | null;
    const ordered: Record11 = Object.fromEntries(FILE_ORDER.map((k) => [k, r[k]]));
    ordered.update_source_memory = { last_good: memory.last_good, last_good_failed: memory.last_good_failed };
    ordered.update_fail_notice = notice && { version: notice.version, shown_at: notice.shown_at };
    return JSON.stringify(ordered, null, 2);
  };
  const settingsLines = (a: Quillory) => logFile(a).split("\n").filter((l) => l.includes("[quillory_lib::settings]"));

  const cases: { name: string; text: string; kept: boolean; keeps: Record11; logged: string[] }[] = [
    {
      name: "one key of the wrong type",
      text: `{"resident": "no", "theme": "dark", "check_spelling": true, "last_seen_version": "${version}"}`,
      kept: true,
      keeps: { resident: true, theme: "dark", check_spelling: true, last_seen_version: version },
      logged: ['invalid type: string "no", expected a boolean at key `resident`; that setting takes its default'],
    },
    {
      name: "truncated",
      text: `{"theme": "dark", "last_seen_version": "${version}", "check_spel`,
      kept: true,
      keeps: { theme: null, check_spelling: false },
      logged: ["; every setting takes its default"],
    },
    {
      name: "a byte-order mark",
      text: `\u{FEFF}{"theme": "dark", "language": "ja", "last_seen_version": "${version}"}`,
      kept: true,
      keeps: { theme: "dark", language: "ja" },
      logged: ["a byte-order mark before the value, read past"],
    },
    {
      name: "whole settings",
      text: `{"theme": "dark", "last_seen_version": "${version}"}`,
      kept: false,
      keeps: { theme: "dark" },
      logged: [],
    },
  ];
  for (const c of cases) {
    it(`${c.name}: the keys that read stay, and the file is kept beside itself before the start-up's write`, async () => {
      const dirs = makeDirs();
      const file = path.join(dirs.config, "com.vantor.quillory", "settings.json");
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, c.text);
      app = await startQuillory({ dirs });
      await app.waitForBoot();
      // Start-up marks the welcome note seeded: the first write of the file.
      await until(() => readSettings(app!).includes('"welcome_seed_rev": 2'), "the start-up's write", 15000);
      // Start-up may write the setup card's revision after it: the file settles on the live record.
      const live = await waitForValue("the file holding the live record", () => liveRecord(app!), (r) => readSettings(app!) === fileText(r));
      expect(live).toMatchObject(c.keeps);
      const kept = readdirSync(path.dirname(file)).filter((n) => n.startsWith("settings.json.broken-"));
      const lines = settingsLines(app);
      if (!c.kept) {
        expect(kept).toEqual([]);
        expect(lines).toEqual([]);
        return;
      }
      expect(kept).toHaveLength(1);
      expect(kept[0]).toMatch(/^settings\.json\.broken-\d{8}T\d{6}Z$/);
      const keptPath = path.join(path.dirname(file), kept[0]);
      expect(readFileSync(keptPath, "utf8")).toBe(c.text);
      expect(lines.some((l) => l.endsWith(`][WARN] settings file ${file} could not be read as settings; kept it as ${keptPath} before writing the settings`))).toBe(true);
      for (const why of c.logged) expect(lines.some((l) => l.includes(`][WARN] settings file ${file}: `) && l.includes(why))).toBe(true);
    });
  }

  it("a FIFO, a folder or a read-only file in the settings file's place is left as it is and the program starts", { timeout: 150000 }, async () => {
    const places: { name: string; make: (file: string) => void; check: (file: string) => void }[] = [
      {
        name: "a FIFO",
        make: (file) => execFileSync("mkfifo", [file]),
        check: (file) => expect(lstatSync(file).isFIFO()).toBe(true),
      },
      {
        name: "a folder",
        make: (file) => mkdirSync(file),
        check: (file) => expect(readdirSync(file)).toEqual([]),
      },
      {
        name: "a read-only file",
        make: (file) => {
          writeFileSync(file, `{"theme": "dark", "last_seen_version": null}`);
          chmodSync(file, 0o444);
        },
        check: (file) => {
          expect(readFileSync(file, "utf8")).toBe(`{"theme": "dark", "last_seen_version": null}`);
          expect(lstatSync(file).mode & 0o777).toBe(0o444);
        },
      },
    ];
    for (const place of places) {
      const dirs = makeDirs();
      const file = path.join(dirs.config, "com.vantor.quillory", "settings.json");
      mkdirSync(path.dirname(file), { recursive: true });
      place.make(file);
      // The harness's own look at the file would wait on a FIFO: the what's-new card is left to come.
      app = await startQuillory({ dirs, whatsNew: true });
      await app.waitForBoot();
      await (await app.browser.$("[data-ql-whats-new]")).waitForExist({ timeout: 10000 });
      await app.browser.keys(["Escape"]);
      await (await app.browser.$("[data-ql-whats-new]")).waitForExist({ reverse: true, timeout: 5000 });
      // A change in the panel is refused with its notice, and what stood there stays.
      await openPanel(app);
      await (await residentSwitch(app)).click();
      const notices = await app.browser.$("[data-ql-notices]");
      await notices.waitForExist({ timeout: 8000 });
      expect(await notices.getText()).toMatch(/^Failed to save /);
      place.check(file);
      expect(readdirSync(path.dirname(file))).toEqual(["settings.json"]);
      await app.stop();
      app.cleanup();
      app = undefined;
    }
  });

  it("two instances on one settings file keep each other's changes", { timeout: 120000 }, async () => {
    app = await startQuillory();
    await app.waitForBoot();
    await until(() => readSettings(app!).includes('"welcome_seed_rev": 2'), "the start-up's write", 15000);
    await waitForValue("the file holding the live record", () => liveRecord(app!), (r) => readSettings(app!) === fileText(r));
    // A second instance: the same settings, its own runtime folder (so no hand-over) and its own data.
    const own = makeDirs();
    const second = await startQuillory({ dirs: { ...own, config: app.dirs.config } });
    try {
      await second.waitForBoot();
      expect("ok" in (await app.invoke("patch_settings", { patch: { theme: "dark" } }))).toBe(true);
      expect("ok" in (await second.invoke("patch_settings", { patch: { language: "ko" } }))).toBe(true);
      expect("ok" in (await app.invoke("patch_settings", { patch: { check_spelling: true } }))).toBe(true);
      const both = await liveRecord(app);
      expect(both).toMatchObject({ theme: "dark", language: "ko", check_spelling: true });
      expect(readSettings(app)).toBe(fileText(both));
    } finally {
      await second.stop();
      second.cleanup();
    }
  });

  it("settings another program wrote while the program runs are kept by the next change in the panel", async () => {
    app = await startQuillory();
    await app.waitForBoot();
    await until(() => readSettings(app!).includes('"welcome_seed_rev": 2'), "the start-up's write", 15000);
    await waitForValue("the file holding the live record", () => liveRecord(app!), (r) => readSettings(app!) === fileText(r));
    // Another instance of the program (its own live record) saves its language.
    const other = { ...(await liveRecord(app)), language: "ja" };
    writeFileSync(settingsFile(app), fileText(other));
    await openPanel(app);
    await (await residentSwitch(app)).click();
    await until(() => readSettings(app!).includes('"resident": false'), "the toggle's write");
    expect(readSettings(app)).toBe(fileText({ ...other, resident: false }));
    expect(await liveRecord(app)).toEqual({ ...other, resident: false });
  });
});
