import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useNotices } from "../call/notices";
import { installFakeShell, type Answer } from "../call/testShell";
import { registerAppCommands } from "../frame/commands/register";
import { useDocumentStore } from "../documents/store";
import { setUiLanguage } from "../i18n";
import { useCheatSheetStore } from "../commands/stores";
import type { Settings } from "../ground/settings";
import { SettingsBody, default as SettingsPanel } from "./SettingsPanel";
import { useIntercomStore } from "../ground/intercomStore";

const DEFAULTS: Settings = {
  resident: true, language: null, theme: null, scratch_dir: null, welcome_seed_rev: 2, preferred_agent: null,
  check_spelling: false, last_seen_version: null, setup_card_rev: 0,
  update_source_memory: { last_good: null, last_good_failed: false }, update_fail_notice: null,
};

type Handler = Answer | ((args: unknown) => Answer);
let stored: Settings;
let answers: Record<string, Handler>;
const fake = installFakeShell(
  new Proxy({} as Record<string, Handler>, {
    get: (_t, cmd: string) => answers[cmd],
  }),
);
const calls = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const notices = () => useNotices.getState().notices.map((n) => n.msg);

function baseAnswers(): Record<string, Handler> {
  return {
    get_settings: () => ({ ok: { ...stored } }),
    patch_settings: (a) => {
      stored = { ...stored, ...(a as { patch: Partial<Settings> }).patch };
      const copy = { ...stored };
      queueMicrotask(() => fake.emit("ql:settings-changed", copy));
      return { ok: copy };
    },
    "plugin:app|version": { ok: "0.15.6" },
    capabilities: { ok: { agentBridge: false } },
    default_app_status: { ok: { is_default: false, has_previous: false } },
    cli_status: { ok: { installed: false, paths: [] } },
    agent_editor_status: { err: { code: "NOT_BUILT", params: { command: "agent_editor_status" } } },
    visual_status: { err: { code: "NOT_BUILT", params: { command: "visual_status" } } },
    "plugin:window|theme": { ok: "light" },
    resolve_language: (a) => ({ ok: (a as { pref: string | null }).pref ?? "en" }),
  };
}

let stopCommands = () => {};
beforeAll(() => {
  stopCommands = registerAppCommands({ setSoloMode: () => {}, getSoloMode: () => "live" });
});
afterAll(() => {
  stopCommands();
  fake.remove();
});

beforeEach(() => {
  stored = { ...DEFAULTS };
  answers = baseAnswers();
  fake.calls.length = 0;
  useNotices.setState({ notices: [] });
  vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
  vi.spyOn(console, "error").mockImplementation(() => {});
  setUiLanguage("en");
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function settle() {
  for (let i = 0; i < 8; i++) await act(async () => await Promise.resolve());
}

async function open(onClose = () => {}) {
  const r = render(<SettingsPanel onClose={onClose} />);
  await settle();
  return r;
}

const button = (name: string) => screen.getByRole("button", { name });
const pressed = () =>
  ["Follow system", "Light", "Dark"].filter((n) => button(n).getAttribute("aria-pressed") === "true");
const row = (id: string) => document.querySelector(`[data-ql-setting="${id}"]`) as HTMLElement | null;

describe("opening", () => {
  it("reads settings, version, capabilities and statuses in order, and shows this build's rows", async () => {
    await open();
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      "get_settings", "plugin:app|version", "capabilities", "default_app_status",
      "cli_status", "agent_editor_status", "visual_status",
    ]);
    expect([...document.querySelectorAll("[data-ql-setting]")].map((e) => e.getAttribute("data-ql-setting"))).toEqual([
      "theme", "language", "outline", "scratch", "defaultAgent", "resident",
    ]);
    expect(within(row("defaultAgent")!).queryByRole("button")).toBeNull();
    expect(row("defaultAgent")!.textContent).toContain("coming to Linux.");
    expect(row("scratch")!.textContent).toContain("Current: ~/Quillory (default)");
    expect(screen.queryByRole("button", { name: "Reset to default" })).toBeNull();
    expect(screen.getByText("Version 0.15.6").getAttribute("title")).toBe("What's New in This Version");
    expect(pressed()).toEqual(["Follow system"]);
    // NOT_BUILT statuses are only logged.
    expect(notices()).toEqual([]);
  });

  it("a failed first read notifies and leaves every control that needs the copy disabled", async () => {
    answers.get_settings = { err: { code: "CONFIG_DIR_FAILED", params: {} } };
    await open();
    expect(notices()).toEqual(["Failed to locate the config directory"]);
    expect(pressed()).toEqual(["Follow system"]);
    for (const n of ["Follow system", "Light", "Dark", "Choose folder…"]) expect(button(n)).toHaveProperty("disabled", true);
    expect(screen.getByRole("combobox")).toHaveProperty("disabled", true);
    expect(screen.getByRole("switch", { name: "Stay in the tray" })).toHaveProperty("disabled", true);
    // The margin outline lives in local storage, not in the copy.
    expect(screen.getByRole("switch", { name: "Margin outline" })).toHaveProperty("disabled", false);
  });

  it("follows settings changed elsewhere", async () => {
    await open();
    await act(async () => fake.emit("ql:settings-changed", { ...stored, theme: "dark", scratch_dir: "/data/notes" }));
    expect(pressed()).toEqual(["Dark"]);
    expect(row("scratch")!.textContent).toContain("Current: /data/notes");
    expect(button("Reset to default")).toBeTruthy();
  });
});

describe("the panel's write", () => {
  it("a failed write notifies and takes back the optimistic change", async () => {
    await open();
    answers.patch_settings = { err: { code: "SAVE_FAILED", params: { path: "/c/settings.json", detail: "disk full" } } };
    const resident = screen.getByRole("switch", { name: "Stay in the tray" });
    fireEvent.click(resident);
    expect(resident.getAttribute("aria-checked")).toBe("false");
    await settle();
    expect(calls("patch_settings")).toEqual([{ patch: { resident: false } }]);
    expect(notices()).toHaveLength(1);
    expect(calls("get_settings")).toHaveLength(2);
    expect(resident.getAttribute("aria-checked")).toBe("true");
  });

  it("a theme button runs its command and the copy is read again, so a failed change does not stay shown", async () => {
    await open();
    fireEvent.click(button("Dark"));
    expect(pressed()).toEqual(["Dark"]);
    await settle();
    expect(calls("patch_settings")).toEqual([{ patch: { theme: "dark" } }]);
    expect(pressed()).toEqual(["Dark"]);

    answers.patch_settings = { err: { code: "UNKNOWN_SETTING", params: { key: "theme" } } };
    fireEvent.click(button("Light"));
    await settle();
    expect(notices()).toEqual(["Unknown setting: theme"]);
    expect(pressed()).toEqual(["Dark"]);
  });
});

describe("language", () => {
  it("Japanese shows Relaunch, English hides it, and a new opening starts without it", async () => {
    const r = await open();
    const select = screen.getByRole("combobox") as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(["Follow system", "中文", "日本語", "한국어", "English"]);
    fireEvent.change(select, { target: { value: "ja" } });
    await settle();
    expect(calls("patch_settings")).toEqual([{ patch: { language: "ja" } }]);
    expect(calls("resolve_language")).toEqual([{ pref: "ja" }]);
    expect(button("Relaunch to apply")).toBeTruthy();
    // The running page keeps its language.
    expect(screen.getByText("Settings")).toBeTruthy();

    fireEvent.change(select, { target: { value: "en" } });
    await settle();
    expect(screen.queryByRole("button", { name: "Relaunch to apply" })).toBeNull();

    fireEvent.change(select, { target: { value: "system" } });
    await settle();
    expect(calls("patch_settings").at(-1)).toEqual({ patch: { language: null } });
    expect(calls("resolve_language").at(-1)).toEqual({ pref: null });
    fireEvent.change(select, { target: { value: "ko" } });
    await settle();
    expect(button("Relaunch to apply")).toBeTruthy();

    r.unmount();
    await open();
    expect(stored.language).toBe("ko");
    expect(screen.queryByRole("button", { name: "Relaunch to apply" })).toBeNull();
  });

  it("a choice that could not be stored brings no Relaunch button", async () => {
    await open();
    answers.patch_settings = { err: { code: "SAVE_FAILED", params: { path: "/c/settings.json", detail: "read-only" } } };
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "ja" } });
    await settle();
    expect(calls("resolve_language")).toEqual([]);
    expect(screen.queryByRole("button", { name: "Relaunch to apply" })).toBeNull();
    expect((screen.getByRole("combobox") as HTMLSelectElement).value).toBe("system");
  });

  it("Relaunch is cancelled by a save error, and a failing relaunch shows its message", async () => {
    await open();
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "ja" } });
    await settle();
    const flush = vi.fn(async () => {});
    useDocumentStore.setState({ flush, saveError: "Failed to save /n.md: disk full" });
    fireEvent.click(button("Relaunch to apply"));
    await settle();
    expect(flush).toHaveBeenCalledTimes(1);
    expect(calls("relaunch")).toEqual([]);
    expect(row("language")!.textContent).toContain(
      "Some content could not be saved; relaunch cancelled: Failed to save /n.md: disk full",
    );

    useDocumentStore.setState({ saveError: null });
    answers.relaunch = { err: { code: "RELAUNCH_FAILED", params: { detail: "no executable" } } };
    fireEvent.click(button("Relaunch to apply"));
    await settle();
    expect(calls("relaunch")).toHaveLength(1);
    expect(row("language")!.textContent).not.toContain("relaunch cancelled");
    expect(row("language")!.querySelector("[data-ql-setting-status]")!.textContent).toMatch(/no executable/);
  });
});

describe("scratch folder", () => {
  it("a new folder is written; the same folder or a cancelled picker sends nothing; reset clears it", async () => {
    stored.scratch_dir = "/home/u/notes";
    await open();
    expect(row("scratch")!.textContent).toContain("Current: /home/u/notes");
    for (const pick of [{ ok: "/home/u/notes" }, { ok: null }]) {
      answers["plugin:dialog|open"] = pick;
      fireEvent.click(button("Choose folder…"));
      await settle();
    }
    expect(calls("plugin:dialog|open")).toEqual([
      { directory: true, multiple: false },
      { directory: true, multiple: false },
    ]);
    expect(calls("patch_settings")).toEqual([]);

    answers["plugin:dialog|open"] = { ok: "/home/u/other" };
    fireEvent.click(button("Choose folder…"));
    await settle();
    expect(calls("patch_settings")).toEqual([{ patch: { scratch_dir: "/home/u/other" } }]);
    expect(row("scratch")!.textContent).toContain("Current: /home/u/other");

    fireEvent.click(button("Reset to default"));
    await settle();
    expect(calls("patch_settings").at(-1)).toEqual({ patch: { scratch_dir: null } });
    expect(row("scratch")!.textContent).toContain("Current: ~/Quillory (default)");
  });

  it("a failing picker notifies and writes nothing", async () => {
    await open();
    answers["plugin:dialog|open"] = { err: "no display" };
    fireEvent.click(button("Choose folder…"));
    await settle();
    expect(notices()).toEqual(["Unexpected error: no display"]);
    expect(calls("patch_settings")).toEqual([]);
  });
});

describe("help and about", () => {
  it("each link closes the panel and runs its command", async () => {
    const onClose = vi.fn();
    await open(onClose);
    const shortcuts = document.querySelector('[data-ql-setting-link="shortcuts"]') as HTMLElement;
    expect(shortcuts.textContent).toContain("Ctrl+/");
    fireEvent.click(shortcuts);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(useCheatSheetStore.getState().open).toBe(true);
  });

  it("Escape and the backdrop close the panel", async () => {
    const onClose = vi.fn();
    await open(onClose);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(onClose).toHaveBeenCalled();
    const calls0 = onClose.mock.calls.length;
    fireEvent.pointerDown(document.querySelector("[data-ql-modal]")!);
    expect(onClose.mock.calls.length).toBe(calls0 + 1);
  });
});

describe("on macOS", () => {
  it("shows spell checking and the default app; their changes write or report in the row", async () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    answers.set_default_app = { err: "unsupported platform" };
    await open();
    expect([...document.querySelectorAll("[data-ql-setting]")].map((e) => e.getAttribute("data-ql-setting"))).toEqual([
      "theme", "language", "outline", "spelling", "scratch", "defaultAgent", "resident", "defaultApp",
    ]);
    fireEvent.click(screen.getByRole("switch", { name: "Check spelling" }));
    await settle();
    expect(calls("patch_settings")).toEqual([{ patch: { check_spelling: true } }]);
    expect(screen.getByRole("switch", { name: "Check spelling" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("switch", { name: "Default app for .md" }));
    await settle();
    expect(row("defaultApp")!.textContent).toContain("Unexpected error: unsupported platform");
    expect(notices()).toEqual([]);
  });
});

describe("with the agent bridge", () => {
  it("bridge rows answer from their statuses, and an action's failure shows in its own line", async () => {
    answers.capabilities = { ok: { agentBridge: true } };
    answers.cli_status = { ok: { installed: true, paths: ["/usr/local/bin/qlr"] } };
    answers.agent_editor_status = { ok: [{ id: "claude", state: "not_configured", reason: null }] };
    answers.visual_status = { ok: { state: "not_configured", paths: [] } };
    await open();
    expect(row("cli")!.textContent).toContain("Installed at: /usr/local/bin/qlr");
    expect(row("agentEditor")!.textContent).toContain("Will set Claude Code");
    expect(row("visual")!.textContent).toContain("Writes to ~/.zshrc");
    expect(row("defaultAgent")!.textContent).toContain("No agent to start yet");

    answers.uninstall_cli = { ok: { removed: [], skipped: [] } };
    fireEvent.click(screen.getByRole("switch", { name: "Command-line tool (qlr)" }));
    await settle();
    expect(row("cli")!.textContent).toContain("Command-line tool is not installed");
    expect(calls("cli_status")).toHaveLength(2);
    expect(calls("visual_status")).toHaveLength(2);

    answers.agent_editor_enable = { err: { code: "SAVE_FAILED", params: { path: "/h/.claude/settings.json", detail: "denied" } } };
    fireEvent.click(screen.getByRole("switch", { name: /Write agents' long prompts/ }));
    await settle();
    expect(row("agentEditor")!.textContent).toContain("/h/.claude/settings.json");
    expect(notices()).toEqual([]);
  });

  it("the panel offers the agent store's profiles", async () => {
    answers.capabilities = { ok: { agentBridge: true } };
    stored.preferred_agent = "codex";
    useIntercomStore.getState().setProfiles([
      { id: "codex", name: "Codex", kind: "agent", installed: true, resumable: true, command: "codex", setup: null },
    ]);
    try {
      await open();
      expect(within(row("defaultAgent")!).getByRole("button").textContent).toContain("Codex");
    } finally {
      useIntercomStore.setState({ profiles: [], profilesProbed: false });
    }
  });

  it("the default-agent menu lists the usable profiles and stores the choice", async () => {
    answers.capabilities = { ok: { agentBridge: true } };
    stored.preferred_agent = "codex";
    render(
      <SettingsBody
        onClose={() => {}}
        profiles={[
          { id: "claude", name: "Claude Code", kind: "agent", installed: true },
          { id: "codex", name: "Codex", kind: "agent", installed: true },
          { id: "shell", name: "shell", kind: "shell", installed: true },
        ]}
      />,
    );
    const { openSettingsPanel } = await import("./panelStore");
    const close = openSettingsPanel();
    await settle();
    const chooser = within(row("defaultAgent")!).getByRole("button");
    expect(chooser.textContent).toContain("Codex");
    fireEvent.click(chooser);
    const items = screen.getAllByRole("menuitemcheckbox");
    expect(items.map((i) => [i.textContent, i.getAttribute("aria-checked")])).toEqual([
      ["Claude Code", "false"],
      ["Codex", "true"],
    ]);
    fireEvent.click(items[0]);
    await settle();
    expect(calls("patch_settings")).toEqual([{ patch: { preferred_agent: "claude" } }]);
    expect(within(row("defaultAgent")!).getByRole("button").textContent).toContain("Claude Code");
    close();
  });
});
