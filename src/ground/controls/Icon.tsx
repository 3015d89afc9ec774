import {
  ArrowUpRight, BookOpen, Check, ChevronDown, ChevronRight, ChevronUp, CircleQuestionMark, Code, Command,
  Copy, Ellipsis, Eye, EyeOff, FileImage, FilePlus, FileText, Folder, FolderOpen, FolderPlus,
  FolderTree, Hash, House, Image, Info, Lightbulb, Link, ListTree, Maximize2, MessageSquareWarning,
  MessagesSquare, Minimize2, MoveDiagonal2, OctagonAlert, PanelLeftClose, PanelLeftOpen, Pencil,
  PictureInPicture2, Pin, Plus, RefreshCw, Send, Settings, SquareTerminal, TriangleAlert, X,
  type LucideIcon,
} from "lucide-react";
import { ICON_TIERS, type IconTier } from "./sizes";


/** The program's icon names and the lucide drawing each one shows. */
export const ICONS = {
  chevronDown: ChevronDown,
  chevronRight: ChevronRight,
  chevronUp: ChevronUp,
  openElsewhere: ArrowUpRight,
  panelCollapse: PanelLeftClose,
  panelExpand: PanelLeftOpen,
  panelMaximize: Maximize2,
  panelRestore: Minimize2,
  more: Ellipsis,
  homes: House,
  fileTree: FolderTree,
  outline: ListTree,
  heading: Hash,
  file: FileText,
  folder: Folder,
  newFile: FilePlus,
  newFolder: FolderPlus,
  refresh: RefreshCw,
  add: Plus,
  modeLive: Pencil,
  modeSource: Code,
  modeReading: BookOpen,
  hint: CircleQuestionMark,
  palette: Command,
  settings: Settings,
  pin: Pin,
  miniWindow: PictureInPicture2,
  intercom: MessagesSquare,
  terminal: SquareTerminal,
  folderOpen: FolderOpen,
  viewer: Image,
  imageFile: FileImage,
  send: Send,
  watching: Eye,
  notWatching: EyeOff,
  imageResize: MoveDiagonal2,
  copy: Copy,
  link: Link,
  calloutNote: Info,
  calloutTip: Lightbulb,
  calloutImportant: MessageSquareWarning,
  calloutWarning: TriangleAlert,
  calloutCaution: OctagonAlert,
  close: X,
  check: Check,
} satisfies Record<string, LucideIcon>;

export type IconName = keyof typeof ICONS;

export function Icon({ name, tier = "control", className }: { name: IconName; tier?: IconTier; className?: string }) {
  const Drawing = ICONS[name];
  const size = ICON_TIERS[tier];
  return <Drawing size={size} strokeWidth={1.5} aria-hidden="true" focusable="false" className={className} />;
}
