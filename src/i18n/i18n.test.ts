import { afterEach, describe, expect, it, vi } from "vitest";
import {
  fillPlaceholders, matchLanguage, relativeTime, setUiLanguage, translate, translateSplit, uiLanguages, type UiLanguage,
} from ".";
import { en } from "./en";
import { ja } from "./ja";
import { ko } from "./ko";
import { zh } from "./zh";

const messageTables = { en, ja, ko, zh } satisfies Record<UiLanguage, unknown>;

const placeholders = (t: string) => (t.match(/\{[A-Za-z0-9_]+\}/g) ?? []).sort();

afterEach(() => setUiLanguage("en"));

describe("message tables", () => {
  it("hold the same keys, in the same order, in all four languages", () => {
    const en = Object.keys(messageTables.en);
    // The 438 base keys and the codes and texts a mended fault added; codes shown only through
    // err.unknown have no key of their own.
    const addedByMends = [
      "err.RELAUNCH_FAILED",
      "err.FILE_TOO_LARGE",
      "err.NAME_NOT_UTF8",
      "region.failed",
      "region.reloadDocument",
      "region.reload",
      "err.FILE_CHANGED",
      "err.NO_FREE_NAME",
      "sync.conflictCopy",
      "quit.unsavedFailing",
      "quit.keepWindow",
      "quit.quitAnyway",
      "quit.closeAnyway",
      "quit.unsavedKept",
      "kept.unsaved",
      "kept.restore",
      "kept.saveCopy",
      "kept.restored",
      "kept.savedAsCopy",
      "kept.copyAtQuit",
      "settings.residentNoTray",
      "widget.mathTooLong",
      "widget.mathTooDeep",
      "widget.mathTooMuchExpansion",
      "widget.tableTooLarge",
      "widget.textTooLong",
      "widget.imageTooLarge",
      "widget.animationTooLarge",
      "whatsNew.linux.title",
      "whatsNew.linux.tray",
      "whatsNew.linux.mini",
      "whatsNew.linux.tables",
      "cmd.disabled.alwaysOnTop",
      "cmd.disabled.miniWindow",
    ];
    expect(en.length).toBe(438 + addedByMends.length);
    expect(en).toEqual(expect.arrayContaining(addedByMends));
    expect(en).not.toContain("err.COMMAND_PANICKED");
    expect(en).not.toContain("err.NOT_IN_HOME");
    for (const lang of uiLanguages) expect(Object.keys(messageTables[lang])).toEqual(en);
  });

  // The families whose keys are fixed one by one; the about block's tagline has no key of its own.
  const familyKeys: Record<string, string[]> = {
    settings: [
      "title", "groupGeneral", "groupSystem", "groupAppearance", "groupFiles", "groupAgent", "groupHelp",
      "resident", "residentDesc", "residentNoTray", "outlineOverlay", "outlineOverlayDesc", "checkSpelling", "checkSpellingDesc",
      "cliLabel", "cliPathHint", "cliUninstalled", "cliUninstallSkipped", "cliNotInstalled", "defaultAppLabel",
      "defaultAppAlready", "detecting", "language", "langSystem", "appearance", "themeSystem", "themeLight",
      "themeDark", "relaunch", "relaunchFailed", "scratchDir", "scratchDirChoose", "scratchDirReset",
      "scratchDirAt", "scratchDirDefault", "about", "version", "cliInstalledAt", "cliInstallTo", "visualLabel",
      "visualDesc", "visualInstallTo", "visualConfiguredAt", "visualOccupied", "visualNeedsCli",
      "visualNotConfigured", "agentEditorLabel", "agentEditorDesc", "agentEditorConfigured",
      "agentEditorWillWrite", "agentEditorOccupied", "agentEditorNone", "agentEditorAppPath",
      "defaultAgentLabel", "defaultAgentHint", "defaultAgentNoneFound", "defaultAgentNone", "agentComingSoon",
      "shortcuts", "openWelcome", "sendFeedback", "cliMissingFact",
    ],
  };
  it.each(uiLanguages.flatMap((lang) => Object.keys(familyKeys).map((family) => [lang, family] as const)))(
    "%s: the %s family holds exactly its keys, in order",
    (lang, family) => {
      const keys = Object.keys(messageTables[lang]).filter((k) => k.startsWith(family + "."));
      expect(keys).toEqual(familyKeys[family].map((name) => `${family}.${name}`));
    },
  );

  it("carry the same placeholders per key as English", () => {
    for (const lang of uiLanguages) {
      for (const [key, text] of Object.entries(messageTables.en)) {
        expect([lang, key, placeholders(messageTables[lang][key as keyof typeof messageTables.en])]).toEqual([
          lang, key, placeholders(text),
        ]);
      }
    }
  });

  it("are translated: a Chinese, Japanese or Korean text is English only where it is a name or code", () => {
    const sameEverywhere = new Set(["find.count", "whatsNew.eyebrow"]);
    for (const lang of ["zh", "ja", "ko"] as const) {
      for (const [key, text] of Object.entries(messageTables[lang])) {
        if (sameEverywhere.has(key)) continue;
        // Every text has at least one character of its own script.
        expect([lang, key, /[\u3040-\u30ff\u3400-\u9fff\uac00-\ud7af]/.test(text)]).toEqual([lang, key, true]);
      }
    }
  });

  it("are single-line texts", () => {
    for (const lang of uiLanguages) for (const t of Object.values(messageTables[lang])) expect(t).not.toMatch(/\n/);
  });
});

describe("translate", () => {
  it.each([
    ["en", "find.count", { current: "3", total: "12" }, "3/12"],
    ["ja", "find.count", { current: "3", total: "12" }, "3/12"],
    ["en", "err.READ_FAILED", { path: "/a.md" }, "Failed to read /a.md: {detail}"],
    ["en", "err.READ_FAILED", {}, "Failed to read {path}: {detail}"],
    ["en", "err.READ_FAILED", undefined, "Failed to read {path}: {detail}"],
    ["zh", "ago.minutes", { n: "5" }, "5 分钟前"],
    ["ja", "ago.minutes", { n: "5" }, "5 分前"],
    ["ko", "ago.minutes", { n: "5" }, "5분 전"],
    ["ko", "err.unknown", { detail: "x" }, "알 수 없는 오류가 발생했습니다: x"],
    ["en", "app.saveFailed", { detail: "$& {detail}" }, "Save failed: $& {detail}"],
  ] as const)("%s %s %j → %s", async (lang, key, params, out) => {
    await setUiLanguage(lang);
    expect(translate(key, params as Record<string, string> | undefined)).toBe(out);
  });

  it("fills every occurrence of a placeholder and ignores params without one", () => {
    expect(fillPlaceholders("{a}-{a}-{b}", { a: "x", c: "y" })).toBe("x-x-{b}");
  });

  it("answers the key itself for a key no table holds", () => {
    expect(translate("no.such.key")).toBe("no.such.key");
  });

  it("splits a text around one placeholder", () => {
    expect(translateSplit("terminal.lastTime", "name")).toEqual(["Last time there was ", " here"]);
    expect(translateSplit("common.cancel", "name")).toEqual(["Cancel", ""]);
  });
});

describe("UI language", () => {
  it.each([
    ["zh-Hant-TW", "zh"], ["ZH_tw", "zh"], ["zh", "zh"], ["ja-JP", "ja"], ["ko", "ko"], ["en-GB", "en"],
    ["zhx", null], ["pt-BR", null], ["system", null], ["", null], [null, null], [undefined, null],
  ])("matches %j to %j", (tag, code) => {
    expect(matchLanguage(tag)).toBe(code);
  });

  it("takes a supported code, else the browser's language, else English, and marks the root element", async () => {
    const nav = vi.spyOn(navigator, "language", "get");
    nav.mockReturnValue("ko-KR");
    expect(await setUiLanguage("ja")).toBe("ja");
    expect(document.documentElement.getAttribute("data-ui-lang")).toBe("ja");
    expect(await setUiLanguage("ja-JP")).toBe("ko");
    expect(await setUiLanguage(undefined)).toBe("ko");
    nav.mockReturnValue("pt-BR");
    expect(await setUiLanguage(42)).toBe("en");
    expect(document.documentElement.getAttribute("data-ui-lang")).toBe("en");
    nav.mockRestore();
  });
});

describe("relativeTime", () => {
  it.each([
    [-5, "just now"], [59_999, "just now"], [60_000, "1 min ago"], [3_599_999, "59 min ago"],
    [3_600_000, "1 h ago"], [86_399_999, "23 h ago"], [86_400_000, "1 d ago"], [10 * 86_400_000, "10 d ago"],
  ])("%d ms → %s", (age, text) => {
    expect(relativeTime(age)).toBe(text);
  });
});
