// The commands the overlay palette lists after ">": the main window's
// action table carries each id out when the palette dispatches it.

export interface PaletteCommand {
  id: string;
  title: string;
}

export const paletteCommands: readonly PaletteCommand[] = [
  { id: "cmd-new-note", title: "New note" },
  { id: "cmd-new-folder", title: "New folder" },
  { id: "cmd-open-inbox", title: "Open Inbox" },
  { id: "cmd-move-note", title: "Move this note to…" },
  { id: "cmd-open-folders", title: "Open Folders" },
  { id: "cmd-open-tasks", title: "Open Tasks" },
  { id: "cmd-open-archive", title: "Open Archive" },
  { id: "cmd-note-info", title: "Note info" },
  { id: "cmd-archive-note", title: "Archive this note" },
  { id: "cmd-export-pdf", title: "Export as PDF" },
  { id: "cmd-back", title: "Back" },
  { id: "cmd-forward", title: "Forward" },
  { id: "cmd-zen", title: "Toggle Zen mode" },
  { id: "cmd-toggle-theme", title: "Toggle theme" },
  { id: "cmd-check-updates", title: "Check for updates" },
  { id: "cmd-rescan-vault", title: "Rescan vault" },
  { id: "cmd-toggle-line-highlight", title: "Toggle active line highlight" },
];
