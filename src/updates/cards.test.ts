import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../call/testShell";
import { resetAppInfoForTests } from "../shell/appInfo";
import { checkStartupCards, decideSetupCard, decideWhatsNew, dismissWhatsNew, showWhatsNew, useCardQueue } from "./cards";

const settings = (over: Record<string, unknown> = {}) => ({ last_seen_version: null, setup_card_rev: 0, ...over });
const release = { ok: { channel: "release", productName: "Quillory", updates: true } };

beforeEach(() => {
  useCardQueue.setState({ queue: [] });
  resetAppInfoForTests();
});
afterEach(() => {
  delete (window as unknown as { __QUILLORY__?: unknown }).__QUILLORY__;
});

describe("decideWhatsNew", () => {
  it.each([
    ["0.15.6", null, "release", true],
    ["0.15.6", "0.15.6", "release", false],
    ["0.15.6", "0.15.5", "release", true],
    ["0.15.6", "0.16.0", "release", false],
    ["0.15.6", "0.9.99", "release", true],
    ["0.15.6", "beta", "release", true],
    ["0.15.6", " 0.15.6 ", "release", false],
    ["0.15.6-rc1", null, "release", false],
    ["0.15", null, "release", false],
    ["0.15.6", null, "dev", false],
  ])("running %s, last seen %s on %s", (running, seen, channel, show) => {
    expect(decideWhatsNew(running, seen, channel)).toBe(show);
  });
});

describe("decideSetupCard", () => {
  const on = { applies: true, satisfied: false };
  const done = { applies: true, satisfied: true };
  it.each([
    ["nothing applies at revision 0", 0, "release", {}, [], true],
    ["nothing applies at revision 1", 1, "release", {}, [], false],
    ["dev", 0, "dev", { cli: on }, [], false],
    ["two to show, in table order", 0, "release", { agentEditor: on, defaultApp: on, cli: done }, ["defaultApp", "agentEditor"], false],
    ["all satisfied", 0, "release", { defaultApp: done, cli: done, agentEditor: done }, [], true],
    ["already seen", 1, "release", { defaultApp: on }, [], false],
  ])("%s", (_n, rev, channel, items, show, record) => {
    expect(decideSetupCard(rev as number, channel as string, items as never)).toEqual({ items: show, record });
  });
});

describe("checkStartupCards", () => {
  it("a fresh profile off macOS: the card, no status asked, the revision recorded", async () => {
    const fake = installFakeShell({
      app_channel: release,
      get_settings: { ok: settings() },
      patch_settings: (a) => ({ ok: a }),
    });
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    await checkStartupCards();
    expect(useCardQueue.getState().queue).toEqual([{ kind: "whatsNew", record: true }]);
    const cmds = fake.calls.map((c) => c.cmd);
    expect(cmds).not.toContain("default_app_status");
    expect(cmds).not.toContain("cli_status");
    expect(cmds).not.toContain("agent_editor_status");
    expect(fake.calls.filter((c) => c.cmd === "patch_settings")).toEqual([{ cmd: "patch_settings", args: { patch: { setup_card_rev: 1 } } }]);
  });

  it("on macOS with two items due the what's-new card comes first", async () => {
    installFakeShell({
      app_channel: release,
      get_settings: { ok: settings() },
      default_app_status: { ok: { is_default: false, has_previous: false } },
      cli_status: { ok: { installed: true } },
      agent_editor_status: { ok: [{ id: "claude", state: "not_configured" }] },
      patch_settings: (a) => ({ ok: a }),
    });
    vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    await checkStartupCards();
    expect(useCardQueue.getState().queue).toEqual([
      { kind: "whatsNew", record: true },
      { kind: "setup", items: ["defaultApp", "agentEditor"] },
    ]);
  });

  it("the what's-new card does not wait for the setup card's revision to be written; a failed write is logged as the setup card's", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    let fail!: (e: unknown) => void;
    installFakeShell({ app_channel: release, get_settings: { ok: settings() } });
    const q = (window as unknown as { __QUILLORY__: { invoke(c: string, a: unknown): Promise<unknown> } }).__QUILLORY__;
    const invoke = q.invoke.bind(q);
    q.invoke = (c, a) => (c === "patch_settings" ? new Promise((_r, reject) => (fail = reject)) : invoke(c, a));
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    await checkStartupCards();
    expect(useCardQueue.getState().queue).toEqual([{ kind: "whatsNew", record: true }]);
    fail({ code: "SAVE_FAILED", params: { path: "/s", detail: "full" } });
    await vi.waitFor(() => expect(err.mock.calls.map((c) => c[0])).toEqual(["[qlr] setup card:"]));
    err.mockRestore();
  });

  it("a failing settings read is logged under each label and queues nothing", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    installFakeShell({ app_channel: release, get_settings: { err: { code: "X", detail: "y" } } });
    await checkStartupCards();
    expect(useCardQueue.getState().queue).toEqual([]);
    expect(err.mock.calls.map((c) => c[0]).sort()).toEqual(["[qlr] setup card:", "[qlr] update announcement:"]);
    err.mockRestore();
  });
});

describe("dismissing and asking again", () => {
  it("the start-up card records the version; the asked-for one does not; asking twice queues one", async () => {
    const fake = installFakeShell({ patch_settings: (a) => ({ ok: a }) });
    useCardQueue.getState().enqueue([{ kind: "whatsNew", record: true }]);
    showWhatsNew();
    expect(useCardQueue.getState().queue).toHaveLength(1);
    await dismissWhatsNew();
    expect(fake.calls).toEqual([{ cmd: "patch_settings", args: { patch: { last_seen_version: "0.15.6" } } }]);
    showWhatsNew();
    await dismissWhatsNew();
    await dismissWhatsNew();
    expect(fake.calls).toHaveLength(1);
    expect(useCardQueue.getState().queue).toEqual([]);
  });
});
