import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type Answer } from "../call/testShell";
import { resetNotices, useNotices } from "../call/notices";
import { useDocumentStore } from "../documents/store";
import { resetAppInfoForTests } from "../ground/appInfo";
import { MIRROR_BASE, DOWNLOAD_PAGE } from "../ground/addresses";
import {
  createRechecker,
  FAIL_NOTICE_INTERVAL_MS,
  hasFailNotice,
  isUpdateReady,
  manualDownloadUrl,
  RECHECK_INTERVAL_MS,
  resetUpdaterForTests,
  restartForUpdate,
  runUpdateCheck,
  showFailNotice,
  startUpdater,
  type UpdateOutcome,
} from "./updater";
import { readFileSync } from "node:fs";

const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const DAY = 86_400_000;

const failed = (version = "0.16.0", first = "mirror"): UpdateOutcome => ({
  outcome: "failed",
  version,
  first,
  platform: "linux",
  per_source: ["mirror: bad signature", "github: unreachable"],
});

function settingsWith(record: unknown) {
  return { update_fail_notice: record, last_seen_version: null, setup_card_rev: 1 };
}

const flushAll = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  resetNotices();
  resetUpdaterForTests();
  resetAppInfoForTests();
});
afterEach(() => {
  vi.useRealTimers();
  delete (window as unknown as { __QUILLORY__?: unknown }).__QUILLORY__;
});

describe("createRechecker", () => {
  function setup(answer: () => Promise<boolean>) {
    let t = 0;
    const runCheck = vi.fn(answer);
    const r = createRechecker({ now: () => t, minIntervalMs: RECHECK_INTERVAL_MS, runCheck });
    return { r, runCheck, at: (ms: number) => (t = ms) };
  }

  it("a focus every minute starts the second attempt only 24 h after the first", async () => {
    const { r, runCheck, at } = setup(async () => false);
    for (let minute = 0; minute <= 24 * 60; minute++) {
      at(minute * 60_000);
      await r.maybeRecheck();
    }
    expect(runCheck).toHaveBeenCalledTimes(2);
  });

  it("a focus during a running attempt starts nothing, and the running one's start counts", async () => {
    let finish!: (v: boolean) => void;
    const { r, runCheck, at } = setup(() => new Promise<boolean>((res) => (finish = res)));
    at(0);
    const first = r.maybeRecheck();
    at(RECHECK_INTERVAL_MS + 1);
    await r.maybeRecheck();
    expect(runCheck).toHaveBeenCalledTimes(1);
    finish(false);
    await first;
    at(RECHECK_INTERVAL_MS - 1);
    await r.maybeRecheck();
    expect(runCheck).toHaveBeenCalledTimes(1);
    at(RECHECK_INTERVAL_MS);
    void r.maybeRecheck();
    expect(runCheck).toHaveBeenCalledTimes(2);
  });

  it("after a check that wants no more, none starts again; a throwing check frees the runner", async () => {
    const answers = [Promise.reject(new Error("x")), Promise.resolve(true)];
    const { r, runCheck, at } = setup(() => answers.shift() ?? Promise.resolve(false));
    at(0);
    await expect(r.maybeRecheck()).rejects.toThrow("x");
    at(DAY);
    await r.maybeRecheck();
    at(10 * DAY);
    await r.maybeRecheck();
    expect(runCheck).toHaveBeenCalledTimes(2);
  });
});

describe("showFailNotice", () => {
  const cases: Array<[string, unknown, boolean]> = [
    ["no record", null, true],
    ["same version 3 days ago", { version: "0.16.0", shown_at: NOW - 3 * DAY }, false],
    ["an older version 3 days ago", { version: "0.15.9", shown_at: NOW - 3 * DAY }, true],
    ["same version 7 days and 1 ms ago", { version: "0.16.0", shown_at: NOW - FAIL_NOTICE_INTERVAL_MS - 1 }, true],
    ["same version exactly 7 days ago", { version: "0.16.0", shown_at: NOW - FAIL_NOTICE_INTERVAL_MS }, true],
    ["same version 7 days less 1 ms ago", { version: "0.16.0", shown_at: NOW - FAIL_NOTICE_INTERVAL_MS + 1 }, false],
  ];
  it.each(cases)("%s", async (_name, record, shown) => {
    const fake = installFakeShell({
      get_settings: { ok: settingsWith(record) },
      patch_settings: (a) => ({ ok: a }),
    });
    await showFailNotice(failed());
    const notices = useNotices.getState().notices;
    const patches = fake.calls.filter((c) => c.cmd === "patch_settings");
    expect(hasFailNotice()).toBe(shown);
    if (shown) {
      expect(notices).toHaveLength(1);
      expect(notices[0]).toMatchObject({
        kind: "info",
        msg: "Couldn't download the update to v0.16.0.",
        key: "update",
        dismissible: true,
        action: { label: "Download manually", command: "update.downloadManually" },
      });
      expect(patches).toEqual([{ cmd: "patch_settings", args: { patch: { update_fail_notice: { version: "0.16.0", shown_at: NOW } } } }]);
    } else {
      expect(notices).toEqual([]);
      expect(patches).toEqual([]);
    }
  });

  it("a failed patch keeps the notice but logs it, so the next failure shows it again", async () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "debug").mockImplementation(() => {});
    installFakeShell({
      get_settings: { ok: settingsWith(null) },
      patch_settings: { err: { code: "SETTINGS_WRITE_FAILED", detail: "read-only" } },
      update_attempt: { ok: failed() },
    });
    expect(await runUpdateCheck()).toBe(false);
    expect(useNotices.getState().notices.map((n) => n.msg)).toEqual(["Couldn't download the update to v0.16.0."]);
    expect(err.mock.calls.map((c) => c[0])).toEqual(["[qlr] update failure notice:"]);
    err.mockRestore();
  });
});

describe("runUpdateCheck", () => {
  const table: Array<[string, Answer, boolean, string[]]> = [
    ["installed", { ok: { outcome: "installed", version: "0.16.0" } }, true, ["A new version is ready"]],
    ["no update", { ok: { outcome: "no_update" } }, false, []],
    ["unreachable", { ok: { outcome: "unreachable", per_source: ["mirror: timed out"] } }, false, []],
    ["an unknown outcome", { ok: { outcome: "later" } }, false, []],
    ["a failed call", { err: { code: "X", detail: "y" } }, false, []],
  ];
  it.each(table)("%s", async (_n, answer, wantsNoMore, messages) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "debug").mockImplementation(() => {});
    installFakeShell({ update_attempt: answer });
    expect(await runUpdateCheck()).toBe(wantsNoMore);
    expect(useNotices.getState().notices.map((n) => n.msg)).toEqual(messages);
    expect(isUpdateReady()).toBe(wantsNoMore);
  });

  it("the ready notice stays, cannot be dismissed and offers the restart", async () => {
    installFakeShell({ update_attempt: { ok: { outcome: "installed", version: "0.16.0" } } });
    await runUpdateCheck();
    expect(useNotices.getState().notices[0]).toMatchObject({
      dismissible: false,
      key: "update",
      action: { label: "Restart to update", command: "update.restart" },
    });
  });
});

describe("manualDownloadUrl", () => {
  it.each([
    ["mirror", "linux", MIRROR_BASE + "/latest/Quillory.AppImage"],
    ["mirror", "windows", MIRROR_BASE + "/latest/Quillory-setup.exe"],
    ["mirror", "macos", MIRROR_BASE + "/latest/Quillory.dmg"],
    ["mirror", "haiku", DOWNLOAD_PAGE],
    ["mirror", "toString", DOWNLOAD_PAGE],
    ["github", "linux", DOWNLOAD_PAGE],
  ])("%s on %s", (first, platform, url) => {
    expect(manualDownloadUrl(first, platform)).toBe(url);
  });

  it("the mirror is the origin of the configuration's first endpoint, the addresses are placeholders", async () => {
    const conf = JSON.parse(readFileSync("native/config/quillory.conf.json", "utf8"));
    expect(MIRROR_BASE).toBe(new URL(conf.plugins.updater.endpoints[0]).origin);
    const all = await import("../ground/addresses");
    for (const url of Object.values(all)) expect(new URL(url as string).hostname).toMatch(/(^|\.)quillory\.invalid$/);
  });
});

describe("restartForUpdate", () => {
  it("a save error keeps the program running and replaces the ready notice", async () => {
    const fake = installFakeShell({
      update_attempt: { ok: { outcome: "installed", version: "0.16.0" } },
      relaunch_for_update: { ok: null },
    });
    await runUpdateCheck();
    const flush = vi.fn(async () => useDocumentStore.setState({ saveError: "disk full" }));
    useDocumentStore.setState({ flush });
    await restartForUpdate();
    expect(flush).toHaveBeenCalledTimes(1);
    expect(fake.calls.map((c) => c.cmd)).not.toContain("relaunch_for_update");
    const notices = useNotices.getState().notices;
    expect(notices).toHaveLength(1);
    expect(notices[0]).toMatchObject({
      kind: "error",
      msg: "Some content could not be saved; restart cancelled: disk full",
      dismissible: false,
      action: { command: "update.restart" },
    });
  });

  it("after a clean flush it relaunches, and a failed relaunch reaches the caller", async () => {
    useDocumentStore.setState({ saveError: null, flush: async () => {} });
    const fake = installFakeShell({ relaunch_for_update: { err: { code: "RELAUNCH_FAILED", detail: "gone" } } });
    await expect(restartForUpdate()).rejects.toMatchObject({ code: "RELAUNCH_FAILED" });
    expect(fake.calls.map((c) => c.cmd)).toEqual(["relaunch_for_update"]);
  });
});

describe("startUpdater", () => {
  it("checks once the channel answers, then on focus and on becoming visible, not overlapping", async () => {
    let attempts = 0;
    const fake = installFakeShell({
      app_channel: { ok: { channel: "release", productName: "Quillory", updates: true } },
      update_attempt: () => {
        attempts++;
        return { ok: { outcome: "no_update" } };
      },
    });
    const stop = startUpdater();
    await flushAll();
    expect(attempts).toBe(1);
    window.dispatchEvent(new Event("focus"));
    await flushAll();
    expect(attempts).toBe(1);
    vi.setSystemTime(NOW + RECHECK_INTERVAL_MS);
    document.dispatchEvent(new Event("visibilitychange"));
    await flushAll();
    expect(attempts).toBe(2);
    stop();
    vi.setSystemTime(NOW + 3 * RECHECK_INTERVAL_MS);
    window.dispatchEvent(new Event("focus"));
    await flushAll();
    expect(attempts).toBe(2);
    expect(fake.calls.filter((c) => c.cmd === "app_channel")).toHaveLength(1);
  });

  it.each([
    ["a cleanup before the channel answers", { ok: { channel: "release", productName: "Quillory" } }, true, 0],
    ["updates off", { ok: { channel: "dev", productName: "Quillory" } }, false, 0],
    ["a failed app_channel uses the release default", { err: { code: "X", detail: "y" } }, false, 1],
  ] as Array<[string, Answer, boolean, number]>)("%s", async (_n, channel, stopAtOnce, want) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = installFakeShell({ app_channel: channel, update_attempt: { ok: { outcome: "no_update" } } });
    const add = vi.spyOn(window, "addEventListener");
    const stop = startUpdater();
    if (stopAtOnce) stop();
    await flushAll();
    expect(fake.calls.filter((c) => c.cmd === "update_attempt")).toHaveLength(want);
    expect(add.mock.calls.some((c) => c[0] === "focus")).toBe(want > 0);
    stop();
    add.mockRestore();
  });

  it("a second mount shows the ready notice again", async () => {
    installFakeShell({
      app_channel: { ok: { channel: "release", productName: "Quillory", updates: true } },
      update_attempt: { ok: { outcome: "installed", version: "0.16.0" } },
    });
    const first = startUpdater();
    await flushAll();
    first();
    expect(isUpdateReady()).toBe(true);
    resetNotices();
    const stop = startUpdater();
    expect(useNotices.getState().notices.map((n) => n.msg)).toEqual(["A new version is ready"]);
    stop();
  });
});
