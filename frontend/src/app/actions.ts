// The actions shared by the shortcuts, the menu and the palette: each one
// object with its id and what it does. Actions whose screens come later
// run what those screens plug into the context; until then they do
// nothing.
import { backend } from "../shell/backend";
import { dispatchUiEvent, uiEvents } from "../shell/events";
import { showError } from "../shell/toasts";
import type { DrawerName } from "./AppProvider";

export const kAgentInstructionsPath = "AGENTS.md";

export interface ActionContext {
  vaultOpen: boolean;
  currentNotePath: string | null;
  openDrawer(name: DrawerName): void;
  toggleDrawer(name: DrawerName): void;
  toggleZen(): void;
  openSettings(): void;
  openHelp(): void;
  toggleTheme(): void;
  toggleLineHighlight(): void;
  rescanVault(): Promise<void>;
  // Plugged in by the screens that own them.
  openCreatedNote?(path: string): Promise<void>;
  moveTo?(): void;
  archive?(): void;
  exportPdf?(): void;
  back?(): void;
  forward?(): void;
  closeTab?(): void;
  nextTab?(): void;
  previousTab?(): void;
  checkForUpdates?(): void;
  openPalette?(query?: string): void;
}

export type ActionId =
  | "new-note"
  | "new-folder"
  | "move-to"
  | "archive"
  | "export-pdf"
  | "note-info"
  | "close-tab"
  | "back"
  | "forward"
  | "next-tab"
  | "previous-tab"
  | "tasks"
  | "folders"
  | "zen"
  | "settings"
  | "help"
  | "find-in-note"
  | "command-palette"
  | "search-notes";

export interface Action {
  id: ActionId;
  label: string;
  perform(context: ActionContext): void | Promise<void>;
}

async function newNote(context: ActionContext): Promise<void> {
  if (!context.vaultOpen) return;
  try {
    const path = await backend.notes.create("Inbox", "");
    await context.openCreatedNote?.(path);
  } catch (failure) {
    console.error("Failed to create new file:", failure);
    showError(failure);
  }
}

function isDescribableNote(path: string | null): path is string {
  return path !== null && path !== kAgentInstructionsPath;
}

export const actions: readonly Action[] = [
  { id: "new-note", label: "New Note", perform: newNote },
  {
    id: "new-folder",
    label: "New Folder",
    perform: (c) => {
      c.openDrawer("folders");
      dispatchUiEvent(uiEvents.newFolder);
    },
  },
  { id: "move-to", label: "Move To", perform: (c) => c.moveTo?.() },
  { id: "archive", label: "Archive", perform: (c) => c.archive?.() },
  { id: "export-pdf", label: "Export as PDF", perform: (c) => c.exportPdf?.() },
  {
    id: "note-info",
    label: "Note Info",
    perform: (c) => {
      if (isDescribableNote(c.currentNotePath)) c.toggleDrawer("info");
    },
  },
  { id: "close-tab", label: "Close Tab", perform: (c) => c.closeTab?.() },
  { id: "back", label: "Back", perform: (c) => c.back?.() },
  { id: "forward", label: "Forward", perform: (c) => c.forward?.() },
  { id: "next-tab", label: "Next Tab", perform: (c) => c.nextTab?.() },
  { id: "previous-tab", label: "Previous Tab", perform: (c) => c.previousTab?.() },
  { id: "tasks", label: "Tasks", perform: (c) => c.toggleDrawer("tasks") },
  { id: "folders", label: "Folders", perform: (c) => c.toggleDrawer("folders") },
  { id: "zen", label: "Zen", perform: (c) => c.toggleZen() },
  { id: "settings", label: "Settings", perform: (c) => c.openSettings() },
  { id: "help", label: "Help", perform: (c) => c.openHelp() },
  { id: "find-in-note", label: "Find in Note", perform: () => dispatchUiEvent(uiEvents.toggleFind) },
  { id: "command-palette", label: "Open Quickly", perform: (c) => c.openPalette?.("") },
  { id: "search-notes", label: "Search", perform: (c) => c.openPalette?.("") },
];

export function runAction(id: ActionId, context: ActionContext): void | Promise<void> {
  return actions.find((action) => action.id === id)?.perform(context);
}

// The palette's commands, by the id the palette sends as "velmo-command".
const kPaletteCommands: Record<string, (context: ActionContext) => void | Promise<void>> = {
  "cmd-new-note": (c) => runAction("new-note", c),
  "cmd-new-folder": (c) => runAction("new-folder", c),
  "cmd-open-inbox": (c) => c.openDrawer("inbox"),
  "cmd-move-note": (c) => runAction("move-to", c),
  "cmd-open-folders": (c) => c.openDrawer("folders"),
  "cmd-open-tasks": (c) => c.openDrawer("tasks"),
  "cmd-open-archive": (c) => c.openDrawer("archive"),
  "cmd-note-info": (c) => runAction("note-info", c),
  "cmd-archive-note": (c) => runAction("archive", c),
  "cmd-export-pdf": (c) => runAction("export-pdf", c),
  "cmd-back": (c) => runAction("back", c),
  "cmd-forward": (c) => runAction("forward", c),
  "cmd-zen": (c) => c.toggleZen(),
  "cmd-toggle-theme": (c) => c.toggleTheme(),
  "cmd-check-updates": (c) => c.checkForUpdates?.(),
  "cmd-rescan-vault": (c) => c.rescanVault(),
  "cmd-toggle-line-highlight": (c) => c.toggleLineHighlight(),
};

export const paletteCommandIds: readonly string[] = Object.keys(kPaletteCommands);

// Runs the palette command `id`; an unknown id does nothing.
export function runPaletteCommand(id: string, context: ActionContext): void | Promise<void> {
  if (!Object.hasOwn(kPaletteCommands, id)) return;
  return kPaletteCommands[id](context);
}
