// The start-up cards: decided from the app's info and the settings, their code loaded as soon as
// one is known to be due, then queued.
import { call, report } from "../call/call";
import { currentPlatform } from "../commands/keys";
import { getSettings, patchSettings, type Settings } from "../ground/settings";
import { agentEditorToggle } from "../ground/agentEditor";
import { getAppInfo, type AppInfo } from "../ground/appInfo";
import { SetupCard, WhatsNew } from "./cardChunks";
import {
  appVersion,
  CARD_ORDER,
  decideSetupCard,
  decideWhatsNew,
  SETUP_CARD_REV,
  useCardQueue,
  type Card,
  type ItemState,
  type SetupItem,
} from "./cards";

type Inputs = [AppInfo, Settings];

async function checkWhatsNew(inputs: Promise<Inputs>): Promise<Card | null> {
  const [info, settings] = await inputs;
  return decideWhatsNew(appVersion, settings.last_seen_version, info.channel) ? { kind: "whatsNew", record: true } : null;
}

interface SetupDecision {
  card: Card | null;
  /** The revision to record once the cards are queued, or null. */
  record: number | null;
}

async function checkSetupCard(inputs: Promise<Inputs>): Promise<SetupDecision> {
  const [info, settings] = await inputs;
  const states: Partial<Record<SetupItem, ItemState>> = {};
  // The items apply on macOS only; elsewhere none of their states is asked.
  if (currentPlatform() === "mac") {
    const [app, cli, agents] = await Promise.all([
      call<{ is_default: boolean }>("default_app_status", {}, { onError: "throw" }),
      call<{ installed: boolean }>("cli_status", {}, { onError: "throw" }),
      call<Parameters<typeof agentEditorToggle>[0]>("agent_editor_status", {}, { onError: "throw" }),
    ]);
    const summary = agentEditorToggle(agents);
    states.defaultApp = { applies: true, satisfied: app?.is_default === true };
    states.cli = { applies: true, satisfied: cli?.installed === true };
    states.agentEditor = { applies: !summary.disabled, satisfied: summary.pending.length === 0 };
  }
  const rev = typeof settings.setup_card_rev === "number" ? settings.setup_card_rev : 0;
  const decided = decideSetupCard(rev, info.channel, states);
  return {
    card: decided.items.length > 0 ? { kind: "setup", items: decided.items } : null,
    record: decided.record ? Math.max(rev, SETUP_CARD_REV) : null,
  };
}

type Decision = [PromiseSettledResult<Card | null>, PromiseSettledResult<SetupDecision>];

// A card's code, loaded as soon as the card is known to be due.
const loadCard = (kind: Card["kind"]) => (kind === "whatsNew" ? WhatsNew : SetupCard).module.load();

function decideStartupCards(): Promise<Decision> {
  const inputs = Promise.all([getAppInfo(), getSettings()]);
  const whatsNew = checkWhatsNew(inputs);
  const setup = checkSetupCard(inputs);
  for (const card of [whatsNew, setup.then((d) => d.card)])
    void card.then((c) => c && loadCard(c.kind), () => {});
  return Promise.allSettled([whatsNew, setup]);
}

function cardsOf([whatsNew, setup]: Decision): Card[] {
  const cards: Card[] = [];
  if (whatsNew.status === "fulfilled" && whatsNew.value) cards.push(whatsNew.value);
  if (setup.status === "fulfilled" && setup.value.card) cards.push(setup.value.card);
  return cards.sort((a, b) => CARD_ORDER.indexOf(a.kind) - CARD_ORDER.indexOf(b.kind));
}

let early: Promise<Decision> | null = null;
let dueEarly = false;

/** Decides the start-up cards ahead of their showing, and loads the code of those due; reads only. */
export function prepareStartupCards(): void {
  if (early) return;
  const decision = (early = decideStartupCards());
  void decision.then((d) => (dueEarly = early === decision && cardsOf(d).length > 0));
}

/** Whether the early decision is in and a start-up card is due. */
export function startupCardsDue(): boolean {
  return dueEarly;
}

/** Queues the start-up cards due, what's new first, then records the setup card's revision. */
export async function checkStartupCards(): Promise<void> {
  const decision = early ?? decideStartupCards();
  early = null;
  dueEarly = false;
  const [whatsNew, setup] = await decision;
  if (whatsNew.status === "rejected") report(whatsNew.reason, { onError: "log" }, "update announcement");
  if (setup.status === "rejected") report(setup.reason, { onError: "log" }, "setup card");
  const cards = cardsOf([whatsNew, setup]);
  if (cards.length > 0) useCardQueue.getState().enqueue(cards);
  // Written behind the queue, so that no card waits on the settings write; a failure is still
  // the setup card's.
  if (setup.status === "fulfilled" && setup.value.record !== null)
    void patchSettings({ setup_card_rev: setup.value.record }).catch((e) => report(e, { onError: "log" }, "setup card"));
}
