// The program's lazily loaded modules, in the order the idle preload loads them: the one list that
// names a chunk of every feature. Each module's default export is its component.
import { lazyComponent, lazyDialog, listLazyModule } from "../ground/lazy";
import { SetupCard, WhatsNew } from "../updates/cardChunks";

export const WorkspacePanel = lazyComponent(() => import("../panels/HomesPanel"));
export const Sidebar = lazyComponent(() => import("../panels/FileTree"));
export const OutlinePanel = lazyComponent(() => import("../panels/OutlinePanel"));
export const AgentSidebar = lazyComponent(() => import("../agents/AgentSidebar"));
export const ImageViewer = lazyComponent(() => import("../panels/ImageViewer"));
// The terminal's emulator, the largest of them, loads when a terminal is first shown: preloaded, it
// held 3 MiB of the web process's heap in every window, most of which never shows one.
export const TerminalPanel = lazyComponent(() => import("../agents/TerminalPanel"), { preload: false });
listLazyModule(WhatsNew.module);
listLazyModule(SetupCard.module);
export { SetupCard, WhatsNew };
export const TabBar = lazyComponent(() => import("./TabBar"));
export const SettingsPanel = lazyDialog<{ onClose: () => void }>(() => import("../settings/SettingsPanel"));
export const CheatSheet = lazyDialog(() => import("../commands/cheatSheet/CheatSheet"));
export const FeedbackComposer = lazyDialog(() => import("../feedback/FeedbackComposer"));
export const CommandPalette = lazyDialog(() => import("../palette/CommandPalette"));
