import { call, report } from "../call/call";
import { pushNotice } from "../call/notices";
import { useDocumentStore } from "../documents/store";
import { openExternal } from "../editor/live/links";
import { translate } from "../i18n";
import { getSettings, patchSettings } from "../ground/settings";
import { getAppInfo } from "../ground/appInfo";
import { DOWNLOAD_PAGE, MIRROR_BASE } from "../ground/addresses";

export const RECHECK_INTERVAL_MS = 86_400_000;
export const FAIL_NOTICE_INTERVAL_MS = 604_800_000;
const NOTICE_KEY = "update";

const MANUAL_FILES: Record<string, string> = {
  macos: "Quillory.dmg",
  linux: "Quillory.AppImage",
  windows: "Quillory-setup.exe",
};

export type UpdateOutcome =
  | { outcome: "installed"; version: string }
  | { outcome: "no_update" }
  | { outcome: "unreachable"; per_source: unknown[] }
  | { outcome: "failed"; version: string; first: string; platform: string; per_source: unknown[] };

export interface FailNoticeRecord {
  version: string;
  shown_at: number;
}

interface FailTarget {
  first: string;
  platform: string;
}

export interface RecheckerOptions {
  now: () => number;
  minIntervalMs: number;
  runCheck: () => Promise<boolean>;
}

/** Starts a check when none runs, none is wanted any more and the last one started long enough ago. */
export function createRechecker({ now, minIntervalMs, runCheck }: RecheckerOptions) {
  let lastStart = -Infinity;
  let done = false;
  let running = false;
  return {
    async maybeRecheck(): Promise<void> {
      if (done || running) return;
      const s = now();
      if (s - lastStart < minIntervalMs) return;
      lastStart = s;
      running = true;
      try {
        if (await runCheck()) done = true;
      } finally {
        running = false;
      }
    },
  };
}

let updateReady = false;
let failTarget: FailTarget | null = null;

export function isUpdateReady(): boolean {
  return updateReady;
}

export function hasFailNotice(): boolean {
  return failTarget !== null;
}

function showUpdateReady(): void {
  updateReady = true;
  pushNotice({
    kind: "info",
    msg: translate("update.ready"),
    key: NOTICE_KEY,
    ttl: null,
    dismissible: false,
    action: { label: translate("update.restart"), command: "update.restart" },
  });
}

function isRecord(v: unknown): v is FailNoticeRecord {
  if (typeof v !== "object" || v === null) return false;
  const r = v as Record<string, unknown>;
  return typeof r.version === "string" && typeof r.shown_at === "number";
}

/** Whether the failure notice of `version` is due at `t`, given the last one shown. */
export function failNoticeDue(record: unknown, version: string, t: number): boolean {
  if (!isRecord(record)) return true;
  return record.version !== version || t - record.shown_at >= FAIL_NOTICE_INTERVAL_MS;
}

export async function showFailNotice(outcome: UpdateOutcome): Promise<void> {
  if (outcome.outcome !== "failed") return;
  const settings = await getSettings();
  const t = Date.now();
  if (!failNoticeDue(settings.update_fail_notice, outcome.version, t)) return;
  failTarget = { first: outcome.first, platform: outcome.platform };
  pushNotice({
    kind: "info",
    msg: translate("update.failed", { version: outcome.version }),
    key: NOTICE_KEY,
    ttl: null,
    dismissible: true,
    action: { label: translate("update.downloadManually"), command: "update.downloadManually" },
  });
  const record: FailNoticeRecord = { version: outcome.version, shown_at: t };
  await patchSettings({ update_fail_notice: record });
}

export async function handleUpdateOutcome(outcome: UpdateOutcome): Promise<boolean | undefined> {
  switch (outcome?.outcome) {
    case "installed":
      showUpdateReady();
      return true;
    case "no_update":
      return false;
    case "unreachable":
      console.debug("updater: unreachable", outcome.per_source);
      return false;
    case "failed":
      console.debug(`updater: v${outcome.version} failed`, outcome.per_source);
      try {
        await showFailNotice(outcome);
      } catch (e) {
        report(e, { onError: "log" }, "update failure notice");
      }
      return false;
    default:
      return undefined;
  }
}

export async function runUpdateCheck(): Promise<boolean> {
  const outcome = await call<UpdateOutcome, null>("update_attempt", {}, { onError: "log" }, null);
  if (outcome === null) return false;
  return (await handleUpdateOutcome(outcome)) === true;
}

export function manualDownloadUrl(first: string, platform: string): string {
  const file = Object.prototype.hasOwnProperty.call(MANUAL_FILES, platform) ? MANUAL_FILES[platform] : undefined;
  if (first === "mirror" && file) return MIRROR_BASE + "/latest/" + file;
  return DOWNLOAD_PAGE;
}

export async function downloadManually(): Promise<void> {
  if (failTarget === null) return;
  await openExternal(manualDownloadUrl(failTarget.first, failTarget.platform));
}

export async function restartForUpdate(): Promise<void> {
  const store = useDocumentStore.getState();
  await store.flush();
  const saveError = useDocumentStore.getState().saveError;
  if (saveError !== null) {
    pushNotice({
      kind: "error",
      msg: translate("update.restartFailed", { detail: saveError }),
      key: NOTICE_KEY,
      ttl: null,
      dismissible: false,
      action: { label: translate("update.restart"), command: "update.restart" },
    });
    return;
  }
  await call("relaunch_for_update", {}, { onError: "throw" });
}

const makeRechecker = () =>
  createRechecker({ now: () => Date.now(), minIntervalMs: RECHECK_INTERVAL_MS, runCheck: runUpdateCheck });
let rechecker = makeRechecker();

/** Starts the checks once the build says it wants them; answers the cleanup. */
export function startUpdater(): () => void {
  if (updateReady) showUpdateReady();
  let stopped = false;
  let listening = false;
  const onFocus = () => void rechecker.maybeRecheck();
  const onVisibility = () => {
    if (document.visibilityState === "visible") void rechecker.maybeRecheck();
  };
  void getAppInfo().then((info) => {
    if (stopped || !info.updates) return;
    void rechecker.maybeRecheck();
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onVisibility);
    listening = true;
  });
  return () => {
    stopped = true;
    if (listening) {
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onVisibility);
    }
  };
}

/** Forgets the module state; for tests. */
export function resetUpdaterForTests(): void {
  updateReady = false;
  failTarget = null;
  rechecker = makeRechecker();
}
