import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { AGENT, registerCommands, type CommandDef } from "./framework";
import {
  bindingToEventName,
  buildKeymaps,
  formatBinding,
  installGlobalKeyHandler,
  normalizeKeyEvent,
  routeTerminalKey,
  terminalOwnsCombo,
  withShortcut,
  type KeyEventLike,
  type Platform,
} from "./keys";

const setPlatform = (p: string) => Object.defineProperty(navigator, "platform", { configurable: true, value: p });
beforeAll(() => setPlatform("Linux x86_64"));
afterEach(() => setPlatform("Linux x86_64"));

function def(id: string, extra: Partial<CommandDef> = {}): CommandDef {
  return { id, agent: AGENT.execute, title: () => id, group: "app", run: () => {}, ...extra };
}

function keyEvent(key: string, mods: { ctrl?: boolean; meta?: boolean; alt?: boolean; shift?: boolean } = {}) {
  return new KeyboardEvent("keydown", {
    key,
    ctrlKey: !!mods.ctrl,
    metaKey: !!mods.meta,
    altKey: !!mods.alt,
    shiftKey: !!mods.shift,
    bubbles: true,
    cancelable: true,
  });
}

const ke = (ev: Partial<KeyEventLike> & { key: string }): KeyEventLike => ({
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...ev,
});

describe("bindings", () => {
  it.each<[string, Platform, string, string]>([
    ["mod+shift+p", "other", "ctrl+shift+p", "Shift+Ctrl+P"],
    ["mod+shift+p", "mac", "meta+shift+p", "⇧⌘P"],
    ["mod+shift+plus", "other", "ctrl+shift+plus", "Shift+Ctrl++"],
    ["mod+shift+plus", "mac", "meta+shift+plus", "⇧⌘+"],
    ["ctrl+mod+f", "other", "ctrl+ctrl+f", "Ctrl+Ctrl+F"],
    ["ctrl+mod+f", "mac", "meta+ctrl+f", "⌃⌘F"],
    ["mod+alt+arrowright", "other", "ctrl+alt+arrowright", "Alt+Ctrl+→"],
    ["mod+alt+arrowright", "mac", "meta+alt+arrowright", "⌥⌘→"],
    ["ctrl+`", "other", "ctrl+`", "Ctrl+`"],
    ["shift+enter", "mac", "shift+enter", "⇧↩"],
    ["Mod+Hyper+P", "other", "ctrl+p", "Ctrl+P"],
    ["mod+\\", "other", "ctrl+\\", "Ctrl+\\"],
  ])("%s on %s: event %s, shown %s", (binding, platform, event, shown) => {
    expect(bindingToEventName(binding, platform)).toBe(event);
    expect(formatBinding(binding, platform)).toBe(shown);
  });

  it.each([
    [{ key: "P", ctrlKey: true, shiftKey: true }, "ctrl+shift+p"],
    [{ key: "+", ctrlKey: true, shiftKey: true }, "ctrl+shift+plus"],
    [{ key: "=", ctrlKey: true }, "ctrl+="],
    [{ key: "ArrowRight", metaKey: true, ctrlKey: true, altKey: true, shiftKey: true }, "meta+ctrl+alt+shift+arrowright"],
  ])("a key event %j is named %s", (ev, name) => {
    expect(normalizeKeyEvent(ke(ev))).toBe(name);
  });

  it("the platform is macOS only for a Mac platform string or none", () => {
    registerCommands([def("keys.t.palette", { keys: ["mod+p"] })]);
    for (const [p, text] of [["Linux x86_64", "Palette Ctrl+P"], ["MacIntel", "Palette ⌘P"], ["", "Palette ⌘P"]]) {
      setPlatform(p);
      expect(withShortcut("Palette", "keys.t.palette")).toBe(text);
    }
    expect(withShortcut("Plain", "keys.t.none")).toBe("Plain");
  });
});

describe("keymaps", () => {
  it("sort commands by scope and flag; native ones are in none; a later binding wins", () => {
    const maps = buildKeymaps(
      [
        def("n", { keys: ["mod+a", "mod+b"] }),
        def("p", { keys: ["mod+="], passthrough: true }),
        def("e", { keys: ["mod+s"], keyScope: "editor" }),
        def("q", { keys: ["shift+enter"], keyScope: "palette" }),
        def("x", { keys: ["mod+q"], keyScope: "native" }),
        def("later", { keys: ["mod+b"] }),
      ],
      "other",
    );
    const plain = (m: Map<string, string>) => Object.fromEntries(m);
    expect(plain(maps.normal)).toEqual({ "ctrl+a": "n", "ctrl+b": "later" });
    expect(plain(maps.passthrough)).toEqual({ "ctrl+=": "p" });
    expect(plain(maps.editor)).toEqual({ "ctrl+s": "e" });
    expect(plain(maps.palette)).toEqual({ "shift+enter": "q" });
  });
});

describe("terminal keys", () => {
  it.each([
    ["ctrl+tab", true],
    ["ctrl+c", true],
    ["ctrl+`", false],
    ["meta+ctrl+c", false],
    ["alt+x", false],
  ])("a terminal owns %s: %s", (name, owns) => {
    expect(terminalOwnsCombo(name)).toBe(owns);
  });

  it.each([
    [{ key: "c", ctrlKey: true }, "pty"],
    [{ key: "`", ctrlKey: true }, "app"],
    [{ key: "p", metaKey: true }, "app"],
    [{ key: "a" }, "pty"],
  ])("%j goes to the %s", (ev, to) => {
    expect(routeTerminalKey(ke(ev))).toBe(to);
  });
});

describe("global key handler", () => {
  const ran: string[] = [];
  registerCommands([
    def("gk.normal", { keys: ["mod+alt+j"], run: () => void ran.push("normal") }),
    def("gk.hiddenNormal", { keys: ["mod+alt+h"], when: () => false }),
    def("gk.pass", { keys: ["mod+alt+k"], passthrough: true, run: () => void ran.push("pass") }),
    def("gk.hiddenPass", { keys: ["mod+alt+l"], passthrough: true, when: () => false }),
    def("gk.tab", { keys: ["ctrl+tab"], run: () => void ran.push("tab") }),
    def("gk.terminal", { keys: ["ctrl+`"], run: () => void ran.push("terminal") }),
  ]);

  function press(target: EventTarget, ev: KeyboardEvent) {
    let reached = false;
    const probe = () => (reached = true);
    target.addEventListener("keydown", probe);
    target.dispatchEvent(ev);
    target.removeEventListener("keydown", probe);
    return { reached, prevented: ev.defaultPrevented };
  }

  it("consumes a normal key even when its command does not run; lets an unrun passthrough key go on", () => {
    const remove = installGlobalKeyHandler();
    try {
      ran.length = 0;
      expect(press(document.body, keyEvent("j", { ctrl: true, alt: true }))).toEqual({ reached: false, prevented: true });
      expect(press(document.body, keyEvent("h", { ctrl: true, alt: true }))).toEqual({ reached: false, prevented: true });
      expect(press(document.body, keyEvent("k", { ctrl: true, alt: true }))).toEqual({ reached: false, prevented: true });
      expect(press(document.body, keyEvent("l", { ctrl: true, alt: true }))).toEqual({ reached: true, prevented: false });
      expect(press(document.body, keyEvent("z", { ctrl: true, alt: true }))).toEqual({ reached: true, prevented: false });
      expect(ran).toEqual(["normal", "pass"]);
    } finally {
      remove();
    }
  });

  it("a focused terminal keeps Ctrl+Tab but gives up Ctrl+`", () => {
    const remove = installGlobalKeyHandler();
    const host = document.createElement("div");
    host.setAttribute("data-ql-terminal-session", "7");
    const input = document.createElement("textarea");
    host.appendChild(input);
    document.body.appendChild(host);
    input.focus();
    try {
      ran.length = 0;
      expect(press(input, keyEvent("Tab", { ctrl: true }))).toEqual({ reached: true, prevented: false });
      expect(press(input, keyEvent("`", { ctrl: true }))).toEqual({ reached: false, prevented: true });
      expect(ran).toEqual(["terminal"]);
      input.blur();
      expect(press(document.body, keyEvent("Tab", { ctrl: true })).prevented).toBe(true);
      expect(ran).toEqual(["terminal", "tab"]);
    } finally {
      host.remove();
      remove();
    }
  });
});
