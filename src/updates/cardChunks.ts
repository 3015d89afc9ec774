// The cards' code, loaded when a card is due or shown. The frame's chunk list gives them their
// place in the preload order.
import { lazyDialog } from "../ground/lazy";

export const WhatsNew = lazyDialog(() => import("./WhatsNew"), { listed: false });
export const SetupCard = lazyDialog(() => import("./SetupCard"), { listed: false });
