import { create } from "zustand";
import { call, report } from "../call/call";
import { pushNotice } from "../call/notices";
import { currentPlatform, type Platform } from "../commands/keys";
import { translate } from "../i18n";
import { getSettings, patchSettings, type Settings } from "../ground/settings";

export const appVersion = "0.15.6";

export const releaseNotes = `The window comes to the desktop you're on

- One setup card: open .md files here, install qlr, write agent prompts with ⌃G
- Menu-bar icon: left-click summons the window to your desktop, right-click shows the menu
- ⌥⌘M shrinks the window to a mini size; narrow windows get a compact top row
- Tables now show strikethrough and math inside cells
`;

export interface Notes {
  version: string;
  body: string;
  hero: string | null;
}

/**
 * The same notes where the window has no menu bar: its keys as key caps, written `<kbd>binding</kbd>`,
 * and the tray, where a click opens the menu and a middle click summons the window. No setup card
 * is shown outside macOS, so it is not announced.
 */
export function platformReleaseNotes(platform: Platform = currentPlatform()): string {
  if (platform === "mac") return releaseNotes;
  const items = [
    translate("whatsNew.linux.tray"),
    translate("whatsNew.linux.mini", { keys: "<kbd>mod+alt+m</kbd>" }),
    translate("whatsNew.linux.tables"),
  ];
  return translate("whatsNew.linux.title") + "\n\n" + items.map((i) => "- " + i + "\n").join("");
}

/** This version's own notes, in the current language and in the words of this platform. */
export function defaultNotes(platform: Platform = currentPlatform()): Notes {
  return { version: appVersion, body: platformReleaseNotes(platform), hero: null };
}

export type SetupItem = "defaultApp" | "cli" | "agentEditor";
export type Card = { kind: "whatsNew"; record: boolean; notes?: Notes } | { kind: "setup"; items: SetupItem[] };

export const SETUP_CARD_REV = 1;
export const CARD_ORDER = ["whatsNew", "setup"] as const;

export const SETUP_ITEMS: ReadonlyArray<{ id: SetupItem; since: number; label: string; hint: string }> = [
  { id: "defaultApp", since: 1, label: "setupCard.defaultApp", hint: "setupCard.defaultAppHint" },
  { id: "cli", since: 1, label: "setupCard.cli", hint: "setupCard.cliHint" },
  { id: "agentEditor", since: 1, label: "setupCard.agentEditor", hint: "setupCard.agentEditorHint" },
];

interface CardQueue {
  queue: Card[];
  enqueue: (cards: Card[]) => void;
  dismissHead: () => void;
}

export const useCardQueue = create<CardQueue>((set, get) => ({
  queue: [],
  enqueue: (cards) => {
    const queue = get().queue.slice();
    for (const c of cards) if (!queue.some((q) => q.kind === c.kind)) queue.push(c);
    set({ queue });
  },
  dismissHead: () => set({ queue: get().queue.slice(1) }),
}));

function parseVersion(v: unknown): [number, number, number] | null {
  if (typeof v !== "string") return null;
  const m = /^(\d+)\.(\d+)\.(\d+)$/.exec(v.trim());
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

function greater(a: number[], b: number[]): boolean {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] > b[i];
  return false;
}

export function decideWhatsNew(running: string, lastSeen: string | null, channel: string): boolean {
  if (channel === "dev") return false;
  const now = parseVersion(running);
  if (!now) return false;
  const seen = parseVersion(lastSeen);
  return !(seen && !greater(now, seen));
}

export interface ItemState {
  applies: boolean;
  satisfied: boolean;
}

export function decideSetupCard(
  rev: number,
  channel: string,
  items: Partial<Record<SetupItem, ItemState>>,
): { items: SetupItem[]; record: boolean } {
  if (channel === "dev") return { items: [], record: false };
  const show = SETUP_ITEMS.filter((it) => it.since > rev && items[it.id]?.applies && !items[it.id]?.satisfied).map(
    (it) => it.id,
  );
  return { items: show, record: show.length === 0 && rev < SETUP_CARD_REV };
}

export async function dismissWhatsNew(): Promise<void> {
  const head = useCardQueue.getState().queue[0];
  if (head?.kind !== "whatsNew") return;
  useCardQueue.getState().dismissHead();
  if (!head.record) return;
  try {
    await patchSettings({ last_seen_version: appVersion });
  } catch (e) {
    report(e, { onError: "log" }, "record announcement seen");
  }
}

export function showWhatsNew(): void {
  useCardQueue.getState().enqueue([{ kind: "whatsNew", record: false }]);
}

async function runSetupItem(id: SetupItem): Promise<void> {
  if (id === "defaultApp") await call("set_default_app", {}, { onError: "throw" });
  else if (id === "agentEditor") await call("agent_editor_enable", {}, { onError: "throw" });
  else {
    const answer = await call<{ needs_path_hint?: boolean }>("install_cli", {}, { onError: "throw" });
    if (answer?.needs_path_hint === true) pushNotice({ kind: "info", msg: translate("settings.cliPathHint") });
  }
}

export async function acceptSetupCard(chosen: SetupItem[]): Promise<void> {
  if (useCardQueue.getState().queue[0]?.kind !== "setup") return;
  useCardQueue.getState().dismissHead();
  for (const id of chosen) void runSetupItem(id).catch((e) => report(e, { onError: "notify" }, "setup card"));
  try {
    const settings = await getSettings();
    await patchSettings({ setup_card_rev: Math.max(settings.setup_card_rev, SETUP_CARD_REV) });
  } catch (e) {
    report(e, { onError: "log" }, "record setup card seen");
  }
}
