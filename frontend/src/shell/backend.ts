// The command client: every back-end command as one typed method, grouped
// by area (`backend.notes.write`, ...), and `desktop` for handing things to
// the operating system. A method sends exactly its command's argument keys
// and resolves with the command's result unchanged; a failure is never
// swallowed (timing marks aside): the promise is rejected with the
// program's error object or the shell's refusal text, and the caller
// decides what to show (usually `showError`).
import { absentBridge, appFileUrl, type Bridge } from "./bridge";
import type {
  AgentInstructions,
  AiState,
  AiSuggestion,
  AppPreferences,
  Backlink,
  FacetCount,
  FilingSuggestions,
  FindOpen,
  FolderNode,
  JournalStep,
  MenuSpec,
  MenuState,
  MovedPair,
  Note,
  NoteSummary,
  Relocated,
  SearchResponse,
  TaskItem,
  ToggleOutcome,
  UpdateStatus,
  VaultCandidate,
  VaultInfo,
} from "./records";

let active: Bridge = absentBridge();

// Makes `bridge` the one every call goes through (at start-up; tests put
// a fake here).
export function setBridge(bridge: Bridge): void {
  active = bridge;
}

// The bridge calls go through now.
export function currentBridge(): Bridge {
  return active;
}

function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return active.invoke(command, args) as Promise<T>;
}

export interface WriteOptions {
  bodyOnly?: boolean;
  baseHash?: string | null;
}

export const backend = {
  vault: {
    open: (path: string) => call<VaultInfo>("open_vault", { path }),
    listFolders: () => call<FolderNode[]>("list_folders"),
    close: () => call<null>("close_vault"),
    rescan: () => call<null>("rescan_vault"),
    check: (path: string) => call<VaultCandidate>("check_vault_folder", { path }),
    create: (parent?: string | null) => call<string>("create_vault", { parent: parent ?? null }),
  },
  agents: {
    read: () => call<AgentInstructions | null>("agent_instructions"),
    restore: () => call<AgentInstructions>("restore_agent_instructions"),
  },
  notes: {
    list: (folder: string) => call<NoteSummary[]>("list_notes", { folder }),
    read: (path: string) => call<Note>("read_note", { path }),
    // An empty base hash means "no check", like none.
    write: (path: string, content: string, options: WriteOptions = {}) =>
      call<string>("write_note", {
        path,
        content,
        bodyOnly: options.bodyOnly ?? false,
        baseHash: options.baseHash ? options.baseHash : null,
      }),
    create: (folder: string, content: string) => call<string>("create_note", { folder, content }),
    capture: (content: string) => call<string>("capture_to_inbox", { content }),
    import: (folder: string, filename: string, content: string) =>
      call<string>("import_note", { folder, filename, content }),
    delete: (path: string) => call<null>("delete_note", { path }),
    setTags: (path: string, tags: string[]) => call<Note>("set_note_tags", { path, tags }),
    move: (path: string, destFolder: string) => call<Relocated>("move_note", { path, destFolder }),
    renameFile: (oldPath: string, newFilename: string) =>
      call<Relocated>("rename_note_file", { oldPath, newFilename }),
  },
  folders: {
    create: (parent: string, name: string) => call<null>("create_folder", { parent, name }),
    createPath: (path: string) => call<string>("create_folder_path", { path }),
    rename: (path: string, newName: string) => call<Relocated>("rename_folder", { path, newName }),
    delete: (path: string) => call<null>("delete_folder", { path }),
    move: (path: string, destParent: string) =>
      call<Relocated>("move_folder", { path, destParent }),
    setOrder: (parent: string, children: string[]) =>
      call<null>("set_folder_order", { parent, children }),
    colors: () => call<Record<string, string>>("folder_colors"),
    // A null colour clears the folder's.
    setColor: (path: string, color: string | null) =>
      call<null>("set_folder_color", { path, color }),
  },
  inbox: {
    count: () => call<number>("inbox_count"),
    next: () => call<NoteSummary | null>("next_inbox_note"),
  },
  filing: {
    suggest: (path: string) => call<FilingSuggestions>("suggest_for_note", { path }),
    // A null folder forgets the note's filing.
    record: (path: string, folder: string | null) => call<null>("record_filing", { path, folder }),
  },
  journal: {
    move: (path: string, destFolder: string) =>
      call<JournalStep>("journal_move", { path, destFolder }),
    undo: (journal: number) => call<MovedPair[]>("journal_undo", { journal }),
    rename: (path: string, newFilename: string) =>
      call<JournalStep>("journal_rename", { path, newFilename }),
  },
  tasks: {
    list: () => call<TaskItem[]>("list_tasks"),
    count: () => call<number>("task_count"),
    toggle: (path: string, line: number, expectedText: string, wantChecked: boolean) =>
      call<ToggleOutcome>("toggle_task", { path, line, expectedText, wantChecked }),
  },
  search: {
    // Only the query travels: the back end's defaults (12 hits) hold.
    notes: (query: string) => call<SearchResponse>("search_notes", { query }),
    backlinks: (notePath: string) => call<Backlink[]>("find_backlinks", { notePath }),
    tags: () => call<FacetCount[]>("list_tags"),
  },
  metadata: {
    get: (path: string) => call<Record<string, unknown> | null>("get_note_metadata", { path }),
  },
  attachments: {
    find: (name: string) => call<string | null>("find_attachment", { name }),
    // The bytes travel as the request body, the name percent-encoded in a
    // header (a header carries no arbitrary text).
    save: (name: string, bytes: Uint8Array) =>
      active.invokeBytes("save_attachment", bytes, {
        "x-velmo-filename": encodeURIComponent(name),
      }) as Promise<string>,
  },
  exportPdf: (html: string, path: string) => call<null>("export_pdf", { html, path }),
  revealExport: () => call<null>("reveal_last_export"),
  menu: {
    set: (menus: MenuSpec[]) => call<null>("set_app_menu", { menus }),
    setState: (state: MenuState) => call<null>("set_menu_state", { state }),
  },
  ai: {
    status: () => call<AiState>("ai_status"),
    suggest: (path: string, folders: string[], wantFolder: boolean, wantTitle: boolean) =>
      call<AiSuggestion>("ai_suggest", { path, folders, wantFolder, wantTitle }),
    openSettings: () => call<null>("open_ai_settings"),
  },
  updates: {
    check: () => call<UpdateStatus>("check_for_update"),
    install: () => call<UpdateStatus>("install_update"),
    restart: () => call<null>("restart_app"),
    moveToApplications: () => call<string>("move_to_applications"),
  },
  findShortcut: {
    get: () => call<string | null>("find_shortcut"),
    takeLaunchFailure: () => call<string | null>("take_find_shortcut_failure"),
    // A null shortcut means none.
    set: (shortcut: string | null) => call<null>("set_find_shortcut", { shortcut }),
  },
  find: {
    openNote: (choice: FindOpen) => call<null>("find_open_note", { choice }),
  },
  panels: {
    hide: () => call<null>("hide_panel"),
    captureReady: () => call<boolean>("capture_panel_ready"),
    showCapture: () => call<null>("show_quick_capture"),
  },
  timing: {
    // Marks are diagnostics: a failure never reaches the caller.
    mark: async (label: string): Promise<void> => {
      try {
        await call<null>("timing_mark", { label });
      } catch {
        // Swallowed on purpose.
      }
    },
  },
  captureShortcut: {
    get: () => call<string | null>("capture_shortcut"),
    takeLaunchFailure: () => call<string | null>("take_capture_shortcut_failure"),
    set: (shortcut: string | null) => call<null>("set_capture_shortcut", { shortcut }),
  },
  appPrefs: {
    get: () => call<AppPreferences>("app_preferences"),
    setMenuBarIcon: (enabled: boolean) => call<null>("set_menu_bar_icon", { enabled }),
    setOpenAtLogin: (enabled: boolean) => call<null>("set_open_at_login", { enabled }),
  },
  app: {
    quit: () => call<null>("quit_app"),
    cancelQuit: () => call<null>("cancel_quit"),
    quitAcknowledged: () => call<null>("quit_acknowledged"),
  },
} as const;

function builtin<T>(service: string, operation: string, args: Record<string, unknown> = {}) {
  return active.builtin(service, operation, args) as Promise<T>;
}

// A group of file names a save dialog offers: { name: "PDF", extensions: ["pdf"] }.
export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface FolderDialogOptions {
  title?: string;
  defaultPath?: string;  // the folder it starts in
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;  // a start folder, or a file path in one (its name proposed)
  filters?: FileFilter[];
}

export type MessageKind = "info" | "warning" | "error";

export interface ConfirmOptions {
  title?: string;
  kind?: MessageKind;                 // "info" when not given
  buttons?: "okCancel" | "yesNo";     // "okCancel" when not given
  okLabel?: string;                   // the confirming button's text
  cancelLabel?: string;
}

export const desktop = {
  // Opens a web address in the default browser, through the shell's opener
  // (which takes https addresses only).
  openExternal: async (url: string): Promise<void> => {
    await builtin("opener", "open-url", { url });
  },
  openInDefaultApp: (path: string) => call<null>("open_in_default_app", { path }),
  revealInFinder: (path: string) => call<null>("reveal_in_finder", { path }),
  openThirdPartyNotices: () => call<null>("open_third_party_notices"),
  // The system's folder chooser over this window: one folder's absolute
  // path, or null when the person cancels.
  chooseFolder: (options: FolderDialogOptions = {}) =>
    builtin<string | null>("dialog", "open", {
      title: options.title ?? null,
      defaultPath: options.defaultPath ?? null,
    }),
  // The system's save dialog: the chosen path, or null when cancelled.
  chooseSavePath: (options: SaveDialogOptions = {}) =>
    builtin<string | null>("dialog", "save", {
      title: options.title ?? null,
      defaultPath: options.defaultPath ?? null,
      filters: options.filters ?? [],
    }),
  // A system message box with two buttons: true when the person confirms,
  // false when they refuse or close it.
  confirm: (message: string, options: ConfirmOptions = {}) =>
    builtin<boolean>("dialog", "message", {
      message,
      title: options.title ?? null,
      kind: options.kind ?? "info",
      buttons: options.buttons ?? "okCancel",
      okLabel: options.okLabel ?? null,
      cancelLabel: options.cancelLabel ?? null,
    }),
} as const;

export type WindowTheme = "light" | "dark" | null;

// The buttons of this page's own window (the pages draw their title bars).
export const appWindow = {
  close: () => builtin<null>("window", "close"),
  minimize: () => builtin<null>("window", "minimize"),
  toggleMaximize: () => builtin<null>("window", "toggle-maximize"),
  // Moves the window with the pointer from the press under way.
  startDragging: () => builtin<null>("window", "start-dragging"),
  // The double click on a drag region.
  dragRegionToggleMaximize: () => builtin<null>("window", "drag-region-toggle-maximize"),
  // The window's own colours: light, dark, or null to follow the system.
  setTheme: (theme: WindowTheme) => builtin<null>("window", "set-theme", { theme }),
} as const;

// The user's standard folders, as absolute paths.
export const paths = {
  desktop: () => builtin<string>("path", "resolve-directory", { directory: "desktop" }),
  home: () => builtin<string>("path", "resolve-directory", { directory: "home" }),
} as const;

// The address under which the page loads the vault file at `absolutePath`
// (an image, an attachment).
export function vaultFileUrl(absolutePath: string): string {
  return active.fileUrl ? active.fileUrl(absolutePath) : appFileUrl(absolutePath);
}
