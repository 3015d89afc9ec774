import type { ComponentType } from "react";
import type { LazyModule } from "../ground/lazy";
import { AgentSidebar, ImageViewer, OutlinePanel, Sidebar, TerminalPanel, WorkspacePanel } from "./lazyChunks";
import { PANEL_META, type PanelMeta } from "../ground/panelModel";

type PanelContent = ComponentType<Record<string, never>> & { module: LazyModule };

export interface PanelDef extends PanelMeta {
  Content: PanelContent;
}

const CONTENT: Record<string, PanelContent> = {
  home: WorkspacePanel,
  files: Sidebar,
  outline: OutlinePanel,
  intercom: AgentSidebar,
  viewer: ImageViewer,
  terminal: TerminalPanel,
};

/** The six panels with their lazily loaded contents. */
export const PANELS: readonly PanelDef[] = PANEL_META.map((p) => ({ ...p, Content: CONTENT[p.id] }));

const byId = new Map(PANELS.map((p) => [p.id, p]));

export function panelDef(id: string): PanelDef | undefined {
  return byId.get(id);
}
