// Tables and front matter as blocks edited in place, in every editor.
import { blockRescanEffects, setBlockWidget } from "../live/blockWidgets";
import {
  enterProperties,
  enterPropertiesAt,
  leaveProperties,
  propertiesBlock,
  propertiesEditing,
  setPropertiesSource,
  setPropertyEditing,
} from "./propertiesWidget";
import { fillEditorSlot } from "../core/state";
import { enterTable, enterTableAt, leaveTable, tableEditing, tableWidgetFor } from "./tableWidget";

setBlockWidget("frontmatter", {
  scan: (state) => propertiesBlock(state),
  enter: enterProperties,
  enterAt: enterPropertiesAt,
  leave: leaveProperties,
});

setBlockWidget("table", {
  range: (_state, node) => ({ from: node.from, to: node.to }),
  widget: (state, _node, range) => tableWidgetFor(state, range),
  widgetAt: tableWidgetFor,
  enter: enterTable,
  enterAt: enterTableAt,
  leave: leaveTable,
});

blockRescanEffects.push(setPropertyEditing, setPropertiesSource);

const inPlaceEditing = [tableEditing, propertiesEditing];

fillEditorSlot("inPlaceEditing", () => inPlaceEditing);
