// The main window's application state: the open vault, its folder tree and
// notes, the counts, the recent lists and the indexer's progress, with the
// vault's lifecycle and the reactions to the back end's events. Plain data
// and functions: `AppProvider` holds one controller and re-renders on its
// changes; tests drive it without a page.
import { backend } from "../shell/backend";
import { listenShellEvent } from "../shell/events";
import type {
  Backlink,
  FolderNode,
  IndexNotice,
  IndexProgress,
  Note,
  NoteSummary,
  PathsChanged,
  SearchResponse,
  VaultInfo,
  WatcherStatus,
} from "../shell/records";
import { showActionToast, showError, showToast } from "../shell/toasts";
import { dispatchUiEvent, uiEvents } from "../shell/events";
import { detectOutsideMoves, outsideMoveText, type OpenNote } from "./outsideMoves";
import {
  kLastVaultKey,
  readItem,
  readLastVault,
  readRecentNotes,
  readRecentVaults,
  recentNotesKey,
  removeItem,
  withRecentFirst,
  writeItem,
  writeRecentVaults,
} from "./storage";
import { assignFolderColors, colorValue, folderOfNote } from "./folderColors";
import { ConflictTracker, conflictToastText, type ConflictPair } from "./syncConflicts";

export interface AppSnapshot {
  vault: VaultInfo | null;
  vaultRestoring: boolean;
  folders: FolderNode[];
  allNotes: NoteSummary[];
  inboxCount: number;
  tasksCount: number;
  recentVaults: string[];
  recentNotes: string[];
  indexProgress: IndexProgress | null;
  currentNote: Note | null;
  storedColors: Record<string, string>;  // the folder colours the back end keeps
  folderColors: Map<string, string>;      // every folder's colour, assigned
}

// What the later screens plug in: tabs, pending saves, path changes and
// folder colours. Each defaults to doing nothing until its screen lands.
export interface AppHooks {
  flushPendingSaves(): Promise<void>;
  resetWorkspace(): void;  // no tabs, no active tab, history cleared
  openTabs(): OpenNote[];
  refreshOpenTabs(paths: ReadonlySet<string> | "all"): Promise<void>;
  followPathChange(renames: ReadonlyMap<string, string>): Promise<void>;
  openNoteInNewTab(path: string): Promise<void>;
}

export const noHooks: AppHooks = {
  flushPendingSaves: async () => {},
  resetWorkspace: () => {},
  openTabs: () => [],
  refreshOpenTabs: async () => {},
  followPathChange: async () => {},
  openNoteInNewTab: async () => {},
};

export const kVaultNotFoundText = (path: string) => `Couldn't find ${path}. Is its drive connected?`;
const kRebuiltText =
  "Velmo found this vault's index damaged and is rebuilding it. Your notes are fine.";
const kWatcherOffText =
  "Velmo can't watch this folder for outside changes. Changes made in other apps appear after a rescan.";
const kPathsBatchMs = 100;
const kCommitRefreshMs = 1000;

// Asks the back end to rescan the open vault.
export async function rescanVault(): Promise<void> {
  try {
    await backend.vault.rescan();
    showToast("Rescanning your vault", "info");
  } catch (failure) {
    showError(failure);
  }
}

export function showIndexNotice(notice: IndexNotice): void {
  if (notice.kind === "rebuilt") {
    showToast(kRebuiltText, "info");
    return;
  }
  const reason = "reason" in notice ? notice.reason : "";
  showActionToast(
    `Velmo couldn't use its index for this vault (${reason}). Your notes are fine; backlinks, ` +
      "Tasks and filing suggestions are off until it's fixed.",
    "warn",
    "Rebuild index",
    rescanVault,
    { persistent: true },
  );
}

// Every note of the tree, in tree order: a folder's own notes, then its
// subfolders' depth first. A folder whose listing fails counts as empty.
async function listTree(tree: readonly FolderNode[]): Promise<NoteSummary[]> {
  const listed = await Promise.all(
    tree.map(async (folder) => {
      const own = backend.notes.list(folder.path).catch((failure: unknown) => {
        console.error("Failed to load notes from folder:", folder.path, failure);
        return [] as NoteSummary[];
      });
      const below = listTree(folder.children ?? []);
      return [...(await own), ...(await below)];
    }),
  );
  return listed.flat();
}

export class AppController {
  private state: AppSnapshot;
  private listeners = new Set<() => void>();
  private vaultGen = 0;
  private hooks: AppHooks = noHooks;
  private conflicts = new ConflictTracker();
  private pendingPaths = new Set<string>();
  private pendingMoves: { from: string; to: string }[] = [];
  private pathsTimer: ReturnType<typeof setTimeout> | null = null;
  private commitTimer: ReturnType<typeof setTimeout> | null = null;
  private restoreStarted = false;

  constructor() {
    this.state = {
      vault: null,
      vaultRestoring: readLastVault() !== null,
      folders: [],
      allNotes: [],
      inboxCount: 0,
      tasksCount: 0,
      recentVaults: readRecentVaults(),
      recentNotes: [],
      indexProgress: null,
      currentNote: null,
      storedColors: {},
      folderColors: new Map(),
    };
  }

  snapshot(): AppSnapshot {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  setHooks(hooks: Partial<AppHooks>): void {
    this.hooks = { ...this.hooks, ...hooks };
  }

  getVaultGen(): number {
    return this.vaultGen;
  }

  setCurrentNote(note: Note | null): void {
    this.update({ currentNote: note });
  }

  private update(patch: Partial<AppSnapshot>): void {
    const before = this.state;
    this.state = { ...before, ...patch };
    if (patch.folders !== undefined || patch.storedColors !== undefined) {
      this.state.folderColors = assignFolderColors(this.state.folders, this.state.storedColors);
    }
    this.listeners.forEach((listener) => listener());
    if (patch.allNotes !== undefined || patch.vault !== undefined) this.announceConflicts();
  }

  async openVault(path: string): Promise<void> {
    const gen = this.vaultGen;
    try {
      await this.hooks.flushPendingSaves();
      this.vaultGen = gen + 1;
      let info: VaultInfo;
      try {
        info = await backend.vault.open(path);
      } catch (failure) {
        this.vaultGen = gen;
        throw failure;
      }
      void backend.timing.mark("vault opened");
      this.hooks.resetWorkspace();
      this.conflicts.reset();
      this.update({
        vault: info,
        folders: info.folders,
        allNotes: [],
        currentNote: null,
        storedColors: {},
      });
      if (info.indexNotice) showIndexNotice(info.indexNotice);
      const recentVaults = withRecentFirst(this.state.recentVaults, path);
      writeItem(kLastVaultKey, path);
      writeRecentVaults(recentVaults);
      this.update({ recentNotes: readRecentNotes(info.path), recentVaults });
      await this.refreshInboxCount();
      void this.refreshTasksCount();
      void this.refreshFolderColors();
      await this.refreshAllNotes(info.folders);
      void backend.timing.mark("note list loaded");
    } catch (failure) {
      console.error("Error in openVault:", failure);
      throw failure;
    }
  }

  // Re-opens the vault the page had open last, once at start (a second
  // call does nothing).
  async restoreLastVault(): Promise<void> {
    if (this.restoreStarted) return;
    this.restoreStarted = true;
    const path = readLastVault();
    if (path === null) {
      this.update({ vaultRestoring: false });
      return;
    }
    try {
      await this.openVault(path);
    } catch (failure) {
      console.error("Auto-open of last vault failed:", failure);
      removeItem(kLastVaultKey);
      showError(failure, { VAULT_NOT_FOUND: kVaultNotFoundText(path) });
    } finally {
      this.update({ vaultRestoring: false });
    }
  }

  // Forgets the stored folder colours: every folder takes its assigned one.
  clearFolderColors(): void {
    this.update({ storedColors: {} });
  }

  async closeVault(): Promise<void> {
    await this.hooks.flushPendingSaves();
    // Answers still on their way for the closed vault are dropped.
    this.vaultGen++;
    this.hooks.resetWorkspace();
    this.update({
      storedColors: {},
      vault: null,
      folders: [],
      allNotes: [],
      recentNotes: [],
      inboxCount: 0,
      tasksCount: 0,
      indexProgress: null,
      currentNote: null,
    });
    removeItem(kLastVaultKey);
    try {
      await backend.vault.close();
    } catch (failure) {
      console.error("close_vault failed", failure);
    }
  }

  removeRecentVault(path: string): void {
    const recentVaults = this.state.recentVaults.filter((entry) => entry !== path);
    writeRecentVaults(recentVaults);
    if (readItem(kLastVaultKey) === path) removeItem(kLastVaultKey);
    removeItem(recentNotesKey(path));
    this.update({ recentVaults });
  }

  // Records `notes` as the open vault's recent notes (the tabs decide when).
  setRecentNotes(notes: string[]): void {
    this.update({ recentNotes: notes });
  }

  // Reads the stored folder colours again; a failure keeps those in use,
  // and an answer for a vault since closed is dropped.
  async refreshFolderColors(): Promise<void> {
    const gen = this.vaultGen;
    try {
      const answer: unknown = await backend.folders.colors();
      if (gen !== this.vaultGen) return;
      const storedColors =
        answer !== null && typeof answer === "object" && !Array.isArray(answer)
          ? (answer as Record<string, string>)
          : {};
      this.update({ storedColors });
    } catch (failure) {
      console.error("Failed to read folder colours:", failure);
    }
  }

  // Stores (or, with null, clears) a folder's colour: the page repaints at
  // once, and a refused write is shown and undone by reading them again.
  async setFolderColor(path: string, color: string | null): Promise<void> {
    const storedColors = { ...this.state.storedColors };
    if (color === null) delete storedColors[path];
    else storedColors[path] = color;
    this.update({ storedColors });
    try {
      await backend.folders.setColor(path, color);
    } catch (failure) {
      showError(failure);
      await this.refreshFolderColors();
    }
  }

  colorOfFolder(path: string): string {
    return colorValue(this.state.folderColors.get(path), "mark");
  }

  colorOfNote(path: string): string {
    return colorValue(this.state.folderColors.get(folderOfNote(path)), "mark");
  }

  inkOfNote(path: string): string {
    return colorValue(this.state.folderColors.get(folderOfNote(path)), "ink");
  }

  async refreshFolders(): Promise<void> {
    if (!this.state.vault) return;
    this.update({ folders: await backend.vault.listFolders() });
  }

  async refreshAllNotes(tree?: readonly FolderNode[]): Promise<void> {
    if (!this.state.vault && !tree) return;
    const gen = this.vaultGen;
    try {
      const allNotes = await listTree(tree ?? this.state.folders);
      if (gen === this.vaultGen) this.update({ allNotes });
    } catch (failure) {
      console.error("Failed to refresh all notes:", failure);
    }
  }

  async refreshInboxCount(): Promise<void> {
    this.update({ inboxCount: await backend.inbox.count() });
  }

  async refreshTasksCount(): Promise<void> {
    try {
      this.update({ tasksCount: await backend.tasks.count() });
    } catch (failure) {
      console.error("Failed to refresh task count:", failure);
    }
  }

  // After a structural change: folders, notes and the Inbox count.
  async refreshVaultState(): Promise<void> {
    await Promise.all([this.refreshFolders(), this.refreshAllNotes(), this.refreshInboxCount()]);
  }

  searchNotes(query: string): Promise<SearchResponse> {
    return backend.search.notes(query);
  }

  getBacklinks(path: string): Promise<Backlink[]> {
    return backend.search.backlinks(path);
  }

  getNotesInFolder(folder: string): Promise<NoteSummary[]> {
    return backend.notes.list(folder);
  }

  // Subscribes to the back end's events for the page's lifetime; the
  // returned function ends every subscription and timer.
  listen(): () => void {
    const subscriptions = [
      listenShellEvent<IndexProgress>("velmo:index-progress", ({ payload }) =>
        this.update({ indexProgress: payload.phase === "idle" ? null : payload }),
      ),
      listenShellEvent<WatcherStatus>("velmo:watcher-status", ({ payload }) => {
        if (payload.watching) return;
        showActionToast(kWatcherOffText, "warn", "Rescan", rescanVault, { persistent: true });
      }),
      listenShellEvent("velmo:index-committed", () => this.onCommitted()),
      listenShellEvent<PathsChanged>("velmo:paths-changed", ({ payload }) =>
        this.onPathsChanged(payload),
      ),
      listenShellEvent("velmo:capture-saved", () => {
        this.refreshInboxCount().catch(() => {});
        void this.refreshAllNotes();
      }),
    ];
    return () => {
      subscriptions.forEach((end) => end());
      if (this.pathsTimer !== null) clearTimeout(this.pathsTimer);
      if (this.commitTimer !== null) clearTimeout(this.commitTimer);
      this.pathsTimer = this.commitTimer = null;
    };
  }

  private onCommitted(): void {
    void this.refreshTasksCount();
    if (this.commitTimer !== null) clearTimeout(this.commitTimer);
    this.commitTimer = setTimeout(() => {
      this.commitTimer = null;
      this.refreshAfterCommit().catch((failure: unknown) =>
        console.error("Sidebar refresh on index commit failed:", failure),
      );
    }, kCommitRefreshMs);
  }

  private async refreshAfterCommit(): Promise<void> {
    if (!this.state.vault) return;
    const folders = await backend.vault.listFolders();
    this.update({ folders });
    await this.refreshAllNotes(folders);
    await this.refreshInboxCount();
    await this.hooks.refreshOpenTabs("all");
  }

  private onPathsChanged(payload: PathsChanged): void {
    for (const path of payload.paths ?? []) this.pendingPaths.add(path);
    this.pendingMoves.push(...(payload.moved ?? []));
    if (this.pathsTimer !== null) clearTimeout(this.pathsTimer);
    this.pathsTimer = setTimeout(() => {
      this.pathsTimer = null;
      const paths = [...this.pendingPaths];
      const moved = this.pendingMoves;
      this.pendingPaths = new Set();
      this.pendingMoves = [];
      this.followOutsideChanges(paths, moved).catch((failure: unknown) =>
        console.error("Open-tab refresh on file change failed:", failure),
      );
    }, kPathsBatchMs);
  }

  private async followOutsideChanges(
    paths: string[],
    moved: { from: string; to: string }[],
  ): Promise<void> {
    if (!this.state.vault) return;
    const detection = await detectOutsideMoves(this.hooks.openTabs(), paths, moved, async (p) => {
      return (await backend.notes.read(p)).hash;
    });
    if (detection.renames.size > 0) {
      await this.hooks.followPathChange(detection.renames);
      showToast(outsideMoveText(detection.renames), "info");
    }
    const rest = new Set(paths.filter((path) => !detection.handled.has(path)));
    if (rest.size > 0) await this.hooks.refreshOpenTabs(rest);
  }

  // A conflict copy this window's own editor saved: never announced.
  addOwnConflictCopy(path: string): void {
    this.conflicts.addOwnCopy(path);
  }

  private announceConflicts(): void {
    if (!this.state.vault) return;
    const pairs = this.conflicts.takeNew(this.state.allNotes.map((note) => note.path));
    if (pairs.length === 0) return;
    if (pairs.length === 1) {
      const [pair] = pairs;
      showActionToast(conflictToastText(pairs), "warn", "Compare", () => this.compare(pair), {
        persistent: true,
      });
      return;
    }
    showActionToast(
      conflictToastText(pairs),
      "warn",
      "Show",
      () => dispatchUiEvent(uiEvents.search, "t:conflict"),
      { persistent: true },
    );
  }

  private async compare(pair: ConflictPair): Promise<void> {
    await this.hooks.openNoteInNewTab(pair.source);
    await this.hooks.openNoteInNewTab(pair.copy);
  }
}
