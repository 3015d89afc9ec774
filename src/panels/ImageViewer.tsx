// The image viewer: the viewer list as tabs, the active image fitted or at its natural size.
import { useLayoutEffect, useRef, useState } from "react";
import { runCommand } from "../commands";
import { useViewerZoom, zoomOf } from "../commands/stores";
import { translate } from "../i18n";
import { shell } from "../call/bridge";
import { refusedImage, refusedImageNote, type RefusedImage } from "../call/imageBudget";
import { cx } from "../ground/controls/cx";
import { tooltipProps } from "../ground/controls/tooltips";
import { PanelEmpty, PanelHead } from "../parts/PanelParts";
import { TabStrip, type PanelTabItem } from "../parts/TabStrip";
import { baseName } from "../lib/paths";
import { useWorkspaceStore } from "../workspace/store";

function assetUrl(path: string): string {
  return shell()?.convertFileSrc(path) ?? path;
}

export default function ImageViewer() {
  const images = useWorkspaceStore((s) => s.viewer.images);
  const active = useWorkspaceStore((s) => s.viewer.active);
  const items: PanelTabItem[] = images.map((path) => ({
    key: path,
    label: baseName(path),
    menuLabel: baseName(path),
    title: path,
    select: { id: "viewer.select", ctx: { path } },
    close: { id: "viewer.close", ctx: { path }, title: translate("viewer.close") },
  }));
  const tabs = <TabStrip items={items} selected={active} />;
  return (
    <div data-ql-viewer-panel="" className="flex min-h-0 flex-1 flex-col">
      <PanelHead tabs={tabs} />
      {active === null ? (
        <PanelEmpty title={translate("viewer.none")} hint={{ text: translate("viewer.hint") }} />
      ) : (
        <Stage key={active} path={active} />
      )}
    </div>
  );
}

function Stage({ path }: { path: string }) {
  const zoom = useViewerZoom((s) => zoomOf(s, path));
  const stage = useRef<HTMLDivElement>(null);
  const img = useRef<HTMLImageElement>(null);
  const [failed, setFailed] = useState(false);
  const [refused, setRefused] = useState<RefusedImage | null>(null);
  const [shrunk, setShrunk] = useState(false);
  const name = baseName(path);

  const measure = () => {
    const el = img.current;
    if (!el || !el.naturalWidth) return;
    setShrunk(el.clientWidth < el.naturalWidth || el.clientHeight < el.naturalHeight);
  };
  useLayoutEffect(() => {
    const el = stage.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  useLayoutEffect(measure, [zoom]);

  if (refused) {
    return (
      <div data-ql-viewer-too-large={`${refused.width}x${refused.height}`} className="flex flex-1 items-center justify-center p-4 text-center text-sm text-muted-foreground">
        {refusedImageNote(name, refused, translate)}
      </div>
    );
  }
  if (failed) {
    return (
      <div data-ql-viewer-failed="" className="flex flex-1 items-center justify-center p-4 text-sm text-muted-foreground">
        {translate("viewer.loadFailed", { name })}
      </div>
    );
  }
  const clickable = zoom === "actual" || shrunk;
  return (
    <div
      ref={stage}
      data-ql-viewer-stage=""
      className={cx("flex min-h-0 flex-1", zoom === "actual" ? "overflow-auto" : "items-center justify-center overflow-hidden p-2")}
    >
      <img
        ref={img}
        src={assetUrl(path)}
        alt={name}
        draggable={false}
        data-ql-viewer-image={path}
        data-ql-viewer-zoom={zoom}
        className={cx(zoom === "fit" ? "max-h-full max-w-full object-contain" : "max-w-none", clickable && (zoom === "actual" ? "cursor-zoom-out" : "cursor-zoom-in"))}
        {...(clickable ? tooltipProps(translate(zoom === "actual" ? "viewer.toFit" : "viewer.toActual")) : {})}
        onLoad={measure}
        onError={(e) => {
          setFailed(true);
          void refusedImage(e.currentTarget.src).then(setRefused);
        }}
        onClick={() => {
          if (clickable) runCommand("viewer.toggleActualSize", {});
        }}
      />
    </div>
  );
}
