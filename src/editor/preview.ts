// Puts live preview, the blocks, images and cursor placement into every editor.
import { blockArrowKeys, blockDecorations, undoCursorPlacement } from "./blockWidgets";
import { imageExtensions } from "./images";
import { linkPreview } from "./links";
import "./linksCompletion";
import { livePreview, previewTheme } from "./livePreview";
import { mathTheme } from "./math";
import "./spelling";
import { fillEditorSlot } from "./state";

/** The live-preview set of live and reading modes. */
export const livePreviewSet = [livePreview, linkPreview, blockDecorations, previewTheme, mathTheme];

fillEditorSlot("livePreview", () => livePreviewSet);
fillEditorSlot("imageLoading", () => imageExtensions);
fillEditorSlot("blockArrows", () => blockArrowKeys);
fillEditorSlot("undoCursorPlacement", () => undoCursorPlacement);
