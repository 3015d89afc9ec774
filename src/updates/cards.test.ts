import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../call/testShell";
import { resetAppInfoForTests } from "../ground/appInfo";
import { SetupCard, WhatsNew } from "./cardChunks";
import { decideSetupCard, decideWhatsNew, dismissWhatsNew, showWhatsNew, useCardQueue } from "./cards";
import { checkStartupCards, prepareStartupCards } from "./startupCards";

const settings = (over: Record<string, unknown> = {}) => ({ last_seen_version: null, setup_card_rev: 0, ...over });
const release = { ok: { channel: "release", productName: "Quillory", updates: true } };

beforeEach(() => {
  useCardQueue.setState({ queue: [] });
  resetAppInfoForTests();
  // A due card starts loading its code; the modules themselves are not under test here.
  vi.spyOn(WhatsNew.module, "load").mockResolvedValue();
  vi.spyOn(SetupCard.module, "load").mockResolvedValue();
});
afterEach(() => {
  delete (window as unknown as { __QUILLORY__?: unknown }).__QUILLORY__;
  vi.restoreAllMocks();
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

describe("deciding before the content shows", () => {
  const macStatus = {
    default_app_status: { ok: { is_default: false, has_previous: false } },
    cli_status: { ok: { installed: true } },
    agent_editor_status: { ok: [{ id: "claude", state: "configured" }] },
  };

  it.each([
    ["a fresh profile", "Linux x86_64", release, settings(), ["whatsNew"]],
    ["the version seen", "Linux x86_64", release, settings({ last_seen_version: "0.15.6" }), []],
    ["the dev channel", "Linux x86_64", { ok: { channel: "dev", productName: "Quillory Dev", updates: false } }, settings(), []],
    ["macOS with an item due", "MacIntel", release, settings(), ["whatsNew", "setup"]],
  ])("%s: the code of the cards due loads at once, nothing is written or queued", async (_n, platform, channel, stored, loads) => {
    const fake = installFakeShell({ app_channel: channel, get_settings: { ok: stored }, ...macStatus });
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    const loaded: string[] = [];
    vi.spyOn(WhatsNew.module, "load").mockImplementation(async () => void loaded.push("whatsNew"));
    vi.spyOn(SetupCard.module, "load").mockImplementation(async () => void loaded.push("setup"));
    prepareStartupCards();
    await vi.waitFor(() => expect(loaded.sort()).toEqual([...loads].sort()));
    expect(fake.calls.map((c) => c.cmd)).toContain("get_settings");
    expect(fake.calls.map((c) => c.cmd)).not.toContain("patch_settings");
    expect(useCardQueue.getState().queue).toEqual([]);
    await checkStartupCards();
    expect(useCardQueue.getState().queue.map((c) => c.kind)).toEqual(loads);
    await new Promise((r) => setTimeout(r, 50));
    expect(loaded.sort()).toEqual([...loads].sort());
  });

  it("the check takes the early answers: settings read once, the revision written only after the card is queued", async () => {
    let queuedAtWrite: unknown[] | null = null;
    const fake = installFakeShell({
      app_channel: release,
      get_settings: { ok: settings() },
      patch_settings: (a) => {
        queuedAtWrite = useCardQueue.getState().queue.slice();
        return { ok: a };
      },
    });
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    prepareStartupCards();
    prepareStartupCards();
    await checkStartupCards();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["app_channel", "get_settings", "patch_settings"]);
    expect(queuedAtWrite).toEqual([{ kind: "whatsNew", record: true }]);
  });

  it("a read that fails long before the check is reported there, under each label, with nothing left unhandled", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    const unhandled: unknown[] = [];
    const onUnhandled = (e: unknown) => unhandled.push(e);
    process.on("unhandledRejection", onUnhandled);
    installFakeShell({ app_channel: release, get_settings: { err: { code: "X", detail: "y" } } });
    prepareStartupCards();
    await new Promise((r) => setTimeout(r, 20));
    expect(err).not.toHaveBeenCalled();
    await checkStartupCards();
    process.off("unhandledRejection", onUnhandled);
    expect(unhandled).toEqual([]);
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
