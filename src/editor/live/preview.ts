// Puts live preview, the blocks, images and cursor placement into every editor.
import { Facet, type Extension } from "@codemirror/state";
import { blockArrowKeys, blockDecorations, undoCursorPlacement } from "./blockWidgets";
import { imageExtensions } from "./images";
import { linkPreview } from "./links";
import "./linksCompletion";
import { livePreview, previewTheme, viewportParse } from "./livePreview";
import { mathTheme } from "./math";
import "./spelling";
import { fillEditorSlot } from "../core/state";

const previewSet: Extension = [livePreview, viewportParse, blockDecorations, previewTheme, mathTheme];

/** The live-preview set, for the single-line editors nested in tables and properties. */
export const nestedLivePreview = Facet.define<Extension, Extension | null>({ combine: (v) => v[0] ?? null });

/** The live-preview set of live and reading modes. */
export const livePreviewSet: Extension = [previewSet, linkPreview, nestedLivePreview.of(previewSet)];

fillEditorSlot("livePreview", () => livePreviewSet);
fillEditorSlot("imageLoading", () => imageExtensions);
fillEditorSlot("blockArrows", () => blockArrowKeys);
fillEditorSlot("undoCursorPlacement", () => undoCursorPlacement);
