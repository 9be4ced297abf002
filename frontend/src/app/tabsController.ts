// The main window's tabs: opening notes in the active tab or a new one,
// closing without losing typing, reordering, and the history of visits.
// The state is plain data (tabModel.ts); this holds it, with mirrors that
// a second call in the same moment reads, and tells its subscribers.
import { backend } from "../shell/backend";
import type { Note } from "../shell/records";
import { showActionToast, showToast } from "../shell/toasts";
import {
  emptyHistory,
  neighbourTab,
  newTabId,
  pushHistory,
  reorderedTabs,
  stepHistory,
  tabLabel,
  withRecentNote,
  withoutTab,
  withoutTabsMatching,
  type History,
  type Tab,
  type TabState,
} from "./tabModel";

// What the tabs need of the rest of the page: the open vault, the recent
// notes, and the pending saves of the editors (until those land, nothing
// is ever pending).
export interface TabsPorts {
  vaultPath(): string | null;
  recentNotes(): readonly string[];
  setRecentNotes(notes: readonly string[]): void;
  flushAllPendingSaves(): Promise<void>;
  flushPendingSave(tabId: string): Promise<void>;
  discardPendingSave(path: string): void;
  refreshAfterAdopt(): void;
  now(): number;
}

// A failed flush whose note vanished while it held typing; it can save the
// typing as a new note.
export interface UnsavedGone {
  kind: "unsaved-gone";
  saveAsNew(): Promise<void>;
}

function isUnsavedGone(failure: unknown): failure is UnsavedGone {
  return (
    failure !== null &&
    typeof failure === "object" &&
    (failure as { kind?: unknown }).kind === "unsaved-gone"
  );
}

const kSecondCloseMs = 30_000;

export interface TabsSnapshot extends TabState {
  history: History;
}

export class TabsController {
  private state: TabsSnapshot = { tabs: [], activeTabId: null, history: emptyHistory };
  private listeners = new Set<() => void>();
  private failedCloses = new Map<string, number>();  // tab id → time of its last failed close

  constructor(private ports: TabsPorts) {}

  snapshot(): TabsSnapshot {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<TabsSnapshot>): void {
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((listener) => listener());
  }

  private setTabs(next: TabState): void {
    this.set({ tabs: next.tabs, activeTabId: next.activeTabId });
  }

  private patchTab(id: string, patch: Partial<Tab>): void {
    this.set({ tabs: this.state.tabs.map((tab) => (tab.id === id ? { ...tab, ...patch } : tab)) });
  }

  activeTab(): Tab | null {
    return this.state.tabs.find((tab) => tab.id === this.state.activeTabId) ?? null;
  }

  currentNote(): Note | null {
    return this.activeTab()?.note ?? null;
  }

  // A new vault, or none: no tabs, no history.
  reset(): void {
    this.failedCloses.clear();
    this.set({ tabs: [], activeTabId: null, history: emptyHistory });
  }

  private recordVisit(path: string): void {
    if (this.ports.vaultPath() === null) return;
    this.set({ history: pushHistory(this.state.history, path) });
    this.ports.setRecentNotes(withRecentNote(this.ports.recentNotes(), path));
  }

  selectTab(id: string): void {
    if (this.state.tabs.some((tab) => tab.id === id)) this.set({ activeTabId: id });
  }

  reorderTabs(from: number, to: number): void {
    const tabs = reorderedTabs(this.state.tabs, from, to);
    if (tabs !== this.state.tabs) this.set({ tabs });
  }

  markTabUnsaved(id: string, unsaved: boolean): void {
    const tab = this.state.tabs.find((t) => t.id === id);
    if (!tab || (tab.unsaved === true) === unsaved) return;
    const { unsaved: _, ...rest } = tab;
    this.set({
      tabs: this.state.tabs.map((t) => (t.id === id ? (unsaved ? { ...rest, unsaved: true } : rest) : t)),
    });
  }

  clearTabReveal(id: string): void {
    const tab = this.state.tabs.find((t) => t.id === id);
    if (!tab?.reveal) return;
    const { reveal: _, ...rest } = tab;
    this.set({ tabs: this.state.tabs.map((t) => (t.id === id ? rest : t)) });
  }

  private tabShowing(path: string): Tab | undefined {
    return this.state.tabs.find((tab) => tab.path === path);
  }

  async openNoteInNewTab(path: string, note?: Note): Promise<void> {
    if (this.state.tabs.length === 0) await this.ports.flushAllPendingSaves();
    const showing = this.tabShowing(path);
    if (showing) {
      this.set({ activeTabId: showing.id });
      this.recordVisit(path);
      return;
    }
    const tab: Tab = { id: newTabId(), path, note: note ?? null, docId: newTabId() };
    this.set({ tabs: [...this.state.tabs, tab], activeTabId: tab.id });
    if (note) {
      this.recordVisit(path);
      return;
    }
    try {
      this.patchTab(tab.id, { note: await backend.notes.read(path) });
      this.recordVisit(path);
    } catch (failure) {
      console.error("Failed to open note:", failure);
      this.setTabs(withoutTab(this.state, tab.id));
      showToast(`Note not found: ${path}`, "warn");
    }
  }

  async openNoteInActiveTab(path: string, note?: Note): Promise<void> {
    const showing = this.tabShowing(path);
    if (showing) {
      this.set({ activeTabId: showing.id });
      this.recordVisit(path);
      return;
    }
    const active = this.activeTab();
    if (!active) return this.openNoteInNewTab(path, note);
    await this.ports.flushAllPendingSaves();
    if (note && note.path === path) {
      this.patchTab(active.id, { path, note, docId: newTabId() });
      this.recordVisit(path);
      return;
    }
    const previous = { path: active.path, note: active.note, docId: active.docId };
    this.patchTab(active.id, { path, note: null, docId: newTabId() });
    try {
      const loaded = await backend.notes.read(path);
      if (this.state.tabs.find((t) => t.id === active.id)?.path !== path) return;
      this.patchTab(active.id, { note: loaded });
      this.recordVisit(path);
    } catch (failure) {
      console.error("Failed to open note:", failure);
      if (this.state.tabs.find((t) => t.id === active.id)?.path === path) {
        this.patchTab(active.id, previous);
      }
      showToast(`Note not found: ${path}`, "warn");
    }
  }

  async openNoteAtLine(path: string, line: number, text: string, newTab: boolean): Promise<void> {
    await (newTab ? this.openNoteInNewTab(path) : this.openNoteInActiveTab(path));
    const reveal = { line, text, nonce: this.ports.now() };
    this.set({ tabs: this.state.tabs.map((tab) => (tab.path === path ? { ...tab, reveal } : tab)) });
  }

  // A tab the blank page made when its typing became a note.
  adoptBlankPage(tab: Tab): void {
    this.set({
      tabs: [...this.state.tabs, tab],
      activeTabId: this.state.activeTabId ?? tab.id,
    });
    this.recordVisit(tab.path);
    this.ports.refreshAfterAdopt();
  }

  closeTabsMatching(matches: (tab: Tab) => boolean): void {
    this.setTabs(withoutTabsMatching(this.state, matches));
  }

  private removeTab(id: string): void {
    this.failedCloses.delete(id);
    this.setTabs(withoutTab(this.state, id));
  }

  // Closes a tab once its typing is saved. A tab whose typing cannot be
  // saved stays open and says why; a second close within 30 seconds
  // discards the typing.
  async closeTab(id: string): Promise<void> {
    const lastFailure = this.failedCloses.get(id);
    this.failedCloses.delete(id);
    try {
      await this.ports.flushPendingSave(id);
    } catch (failure) {
      const tab = this.state.tabs.find((t) => t.id === id);
      if (!tab) return;
      const now = this.ports.now();
      if (lastFailure !== undefined && now - lastFailure < kSecondCloseMs) {
        this.ports.discardPendingSave(tab.path);
        this.removeTab(id);
        return;
      }
      this.failedCloses.set(id, now);
      const name = `"${tabLabel(tab.path)}"`;
      if (isUnsavedGone(failure)) {
        showActionToast(
          `${name} was moved or deleted outside Velmo, so its tab stayed open with your typing. ` +
            "Close it again to discard the typing.",
          "warn",
          "Save as new note",
          () => failure.saveAsNew(),
          { persistent: true },
        );
      } else {
        showActionToast(
          `${name} couldn't be saved, so its tab stayed open. Velmo keeps trying; close it ` +
            "again to discard your changes.",
          "error",
          "Close without saving",
          () => {
            this.ports.discardPendingSave(tab.path);
            this.removeTab(id);
          },
          { persistent: true },
        );
      }
      return;
    }
    this.removeTab(id);
  }

  closeActiveTab(): Promise<void> {
    const active = this.state.activeTabId;
    return active === null ? Promise.resolve() : this.closeTab(active);
  }

  async goBack(): Promise<void> {
    await this.step(-1);
  }

  async goForward(): Promise<void> {
    await this.step(1);
  }

  private async step(step: 1 | -1): Promise<void> {
    const moved = stepHistory(this.state.history, step);
    if (!moved) return;
    this.set({ history: moved.history });
    await this.openNoteInActiveTab(moved.path);
  }

  // ⌘1 … ⌘9: the tab at that position, when it exists.
  selectTabAt(position: number): void {
    const tab = this.state.tabs[position - 1];
    if (tab) this.set({ activeTabId: tab.id });
  }

  nextTab(): void {
    const id = neighbourTab(this.state, 1);
    if (id !== null) this.set({ activeTabId: id });
  }

  previousTab(): void {
    const id = neighbourTab(this.state, -1);
    if (id !== null) this.set({ activeTabId: id });
  }
}
