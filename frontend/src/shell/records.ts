// The records the back end answers, as the front end reads them.

export interface AppErrorObject {
  code: string;
  message: string;
  diskContent?: string;  // "CONFLICT" only
  diskHash?: string;     // "CONFLICT" only
}

export type Metadata = Record<string, unknown> | null;

export interface NoteSummary {
  path: string;
  title: string;
  folder: string;
  createdAt: number;
  modifiedAt: number;
  sizeBytes: number;
  metadata: Metadata;
}

export interface Note extends NoteSummary {
  content: string;
  markdownContent: string;
  hash: string;
}

export interface FolderNode {
  name: string;
  path: string;
  isSystemFolder: boolean;
  noteCount: number;
  children?: FolderNode[] | null;
}

export type IndexNotice = { kind: "rebuilt" } | { kind: "off"; reason: string };

export interface VaultInfo {
  path: string;
  noteCount: number;
  folders: FolderNode[];
  indexNotice?: IndexNotice | null;
}

export type VaultCandidate =
  | { kind: "vault" }
  | { kind: "fine" }
  | { kind: "refused"; reason: string }
  | { kind: "broad"; folders: number; files: number; notes: number; capped: boolean };

export interface Relocated {
  path: string;
  linkFailures: string[];
}

export interface JournalStep extends Relocated {
  journal: number;
}

export interface MovedPair {
  from: string;
  to: string;
}

export interface AgentInstructions {
  content: string;
  hash: string;
}

export interface FacetCount {
  label: string;
  count: number;
}

export interface SearchHit {
  path: string;
  title: string;
  snippet: string;
  highlights: [number, number][];
  folder?: string;
  score: number;
  modifiedAt: number;
  summary: string | null;
  highlight: string | null;
  line: number | null;
  lineText: string | null;
  paragraph: string | null;
}

export interface SearchResponse {
  hits: SearchHit[];
  total: number;
  facets: { folders?: FacetCount[]; tags?: FacetCount[]; [kind: string]: unknown };
  warning: string | null;
}

export interface Backlink {
  sourcePath: string;
  sourceTitle: string;
  context: string;
  position: number;
}

export interface TaskItem {
  notePath: string;
  noteTitle: string;
  line: number;
  text: string;
  checked: boolean;
  indent: number;
}

export interface ToggleOutcome {
  toggled: boolean;
  checked: boolean;
}

export interface FilingSuggestions {
  destinations: { folder: string; reason: string }[];
}

// The note the find panel hands to the main window.
export interface FindOpen {
  path: string;
  line: number | null;
  lineText: string | null;
  newTab: boolean;
}

export type AiState =
  | "available"
  | "osTooOld"
  | "notEnabled"
  | "notEligible"
  | "notReady"
  | "unsupportedLocale"
  | "unavailable"
  | "noEngine";

export interface AiSuggestion {
  folder: string | null;
  title: string | null;
}

export type UpdateStatus =
  | { state: "disabled" }
  | { state: "upToDate" }
  | { state: "downloading"; version: string }
  | { state: "ready"; version: string }
  | { state: "available"; version: string }
  | { state: "blocked"; reason: "readOnlyLocation" };

export interface AppPreferences {
  menuBarIcon: boolean;
  openAtLogin: boolean;
}

// The menu bar's description and states.
export type ItemSpec =
  | { kind: "action"; id: string; title: string; accelerator?: string | null; checkable?: boolean }
  | { kind: "predefined"; name: string; title?: string }
  | { kind: "separator" }
  | { kind: "submenu"; title: string; items: ItemSpec[] }
  | { kind: "quit" };

export interface MenuSpec {
  title: string;
  items: ItemSpec[];
  role?: "help" | "window" | null;
}

export interface MenuState {
  enabled?: Record<string, boolean>;
  checked?: Record<string, boolean>;
}

// Payloads of the back end's events.
export interface IndexProgress {
  phase: "scanning" | "indexing" | "committing" | "idle";
  done: number;
  total: number;
  current: string | null;
}

export interface PathsChanged {
  paths: string[];
  moved: MovedPair[];
}

export interface WatcherStatus {
  watching: boolean;
  error: string | null;
}
