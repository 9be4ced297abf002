// The tab list and the navigation history as plain data: every rule here
// takes a value and gives the next one, so the application state can apply
// them and tests can check them without a page.
import type { Note } from "../shell/records";

export interface TabReveal {
  line: number;
  text: string;
  nonce: number;
}

export interface Tab {
  id: string;
  path: string;
  note: Note | null;
  docId: string;  // the editor starts a new document when this changes
  unsaved?: true;
  reveal?: TabReveal;
}

// A fresh id: a random UUID where the platform offers one.
export function newTabId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  return uuid ?? `tab-${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

// `tabs` with the tab at index `from` moved into gap `to` (0 before the
// first tab … length after the last); unchanged when the move means
// nothing or names no tab.
export function reorderedTabs<T>(tabs: readonly T[], from: number, to: number): readonly T[] {
  if (from === to || from < 0 || to < 0 || from >= tabs.length || to > tabs.length) return tabs;
  const next = [...tabs];
  const [moved] = next.splice(from, 1);
  next.splice(to <= from ? to : to - 1, 0, moved);
  return next;
}

// The gap a drag over the tab at `index` drops into: before it left of its
// middle, after it otherwise.
export function dropGap(index: number, pointerX: number, left: number, width: number): number {
  return pointerX < left + width / 2 ? index : index + 1;
}

export interface TabState {
  tabs: readonly Tab[];
  activeTabId: string | null;
}

// Removes one tab; an active tab hands over to the tab that followed it,
// else the one before it, else none.
export function withoutTab(state: TabState, id: string): TabState {
  const index = state.tabs.findIndex((tab) => tab.id === id);
  if (index < 0) return state;
  const tabs = state.tabs.filter((tab) => tab.id !== id);
  if (state.activeTabId !== id) return { tabs, activeTabId: state.activeTabId };
  const next = tabs[index] ?? tabs[index - 1] ?? null;
  return { tabs, activeTabId: next?.id ?? null };
}

// Removes every tab that `matches`; when the active tab goes, the tab now
// at its old index becomes active, else the last one left, else none.
export function withoutTabsMatching(state: TabState, matches: (tab: Tab) => boolean): TabState {
  const activeIndex = state.tabs.findIndex((tab) => tab.id === state.activeTabId);
  const tabs = state.tabs.filter((tab) => !matches(tab));
  if (tabs.length === state.tabs.length) return state;
  if (tabs.some((tab) => tab.id === state.activeTabId)) return { tabs, activeTabId: state.activeTabId };
  const next = tabs[activeIndex] ?? tabs[tabs.length - 1] ?? null;
  return { tabs, activeTabId: next?.id ?? null };
}

// The tab `step` places after (1) or before (-1) the active one, wrapping
// at the ends; counting starts at the first tab when none is active. Needs
// at least two tabs.
export function neighbourTab(state: TabState, step: 1 | -1): string | null {
  const count = state.tabs.length;
  if (count < 2) return null;
  const index = state.tabs.findIndex((tab) => tab.id === state.activeTabId);
  const from = index < 0 ? 0 : index;
  return state.tabs[(from + step + count) % count].id;
}

export interface History {
  entries: readonly string[];
  index: number;  // -1 while empty
}

export const emptyHistory: History = { entries: [], index: -1 };

// `path` becomes the current entry, dropping the forward entries; the same
// path twice in a row is one entry.
export function pushHistory(history: History, path: string): History {
  if (history.entries[history.index] === path) return history;
  const entries = [...history.entries.slice(0, history.index + 1), path];
  return { entries, index: entries.length - 1 };
}

// The history moved by `step`, and the path it now shows; null when that
// falls outside it.
export function stepHistory(history: History, step: number): { history: History; path: string } | null {
  const index = history.index + step;
  if (index < 0 || index >= history.entries.length) return null;
  return { history: { entries: history.entries, index }, path: history.entries[index] };
}

export const canGoBack = (history: History) => history.index > 0;
export const canGoForward = (history: History) => history.index < history.entries.length - 1;

// The recent notes after a visit to `path`: first, once, at most ten;
// the agent instructions file is never among them.
export function withRecentNote(recent: readonly string[], path: string): readonly string[] {
  if (path === "AGENTS.md") return recent;
  return [path, ...recent.filter((entry) => entry !== path)].slice(0, 10);
}

// How a note is named on its tab: the file name without ".md".
export function tabLabel(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const bare = name.endsWith(".md") ? name.slice(0, -3) : name;
  return bare === "" ? "Untitled" : bare;
}
