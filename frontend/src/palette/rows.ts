// The rows of the palette's list (completions first, then notes or
// commands) and what a note row offers: its title, its snippet and its
// wiki link.
import type { NoteSummary, SearchHit, SearchResponse } from "../shell/records";
import { foldText } from "../search/fuzzy";
import { paletteCommands } from "./commands";
import { folderCandidates, type FolderCandidate, type Suggestion } from "./completions";
import { plainTextWithRanges, type RangedText } from "./plainText";
import type { QueryMode } from "./query";

export interface NoteRow {
  kind: "note";
  path: string;
  title: string;
  name: string | null;  // the note's own title beside a timestamp file name
  folder: string;
  score: number;
  snippet: RangedText | null;
  distilled: boolean;
  line: number | null;
  lineText: string | null;
  copyText: string | null;
}

export interface CommandRow {
  kind: "command";
  id: string;
  title: string;
}

export interface SuggestRow extends Suggestion {
  kind: "suggest";
}

export type PaletteRow = SuggestRow | NoteRow | CommandRow;

// What the palette keeps of the note list, built once per change of it.
export interface NoteIndex {
  byPath: ReadonlyMap<string, NoteSummary>;
  newest: readonly NoteSummary[];             // the 10 last modified
  folders: readonly FolderCandidate[];
  nameCounts: ReadonlyMap<string, number>;    // lower-cased file names
}

const kNewest = 10;

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1).replace(/\.md$/i, "");
}

function parentOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

// The `count` notes modified last, newest first, in one pass.
function newestOf(notes: readonly NoteSummary[], count: number): NoteSummary[] {
  const kept: NoteSummary[] = [];
  for (const note of notes) {
    if (kept.length === count && note.modifiedAt <= kept[count - 1].modifiedAt) continue;
    let at = kept.length;
    while (at > 0 && kept[at - 1].modifiedAt < note.modifiedAt) at -= 1;
    kept.splice(at, 0, note);
    if (kept.length > count) kept.pop();
  }
  return kept;
}

export function noteIndex(notes: readonly NoteSummary[]): NoteIndex {
  const nameCounts = new Map<string, number>();
  for (const note of notes) {
    const name = fileName(note.path).toLowerCase();
    nameCounts.set(name, (nameCounts.get(name) ?? 0) + 1);
  }
  return {
    byPath: new Map(notes.map((note) => [note.path, note])),
    newest: newestOf(notes, kNewest),
    folders: folderCandidates(notes),
    nameCounts,
  };
}

// The file names new notes get: a date and a time, perhaps a counter.
const kTimestampName = /^\d{4}-\d{2}-\d{2}-\d{6}(?:-\d+)?$/;

// Note lists are replaced, never changed in place, so one index per list
// serves every palette opened while it stands.
const kIndexes = new WeakMap<readonly NoteSummary[], NoteIndex>();

export function noteIndexOf(notes: readonly NoteSummary[]): NoteIndex {
  let index = kIndexes.get(notes);
  if (!index) {
    index = noteIndex(notes);
    kIndexes.set(notes, index);
  }
  return index;
}

// A note's row title (its file name) and, for a timestamp file name, its
// own title as a second name.
export function displayNames(path: string, title: string): { title: string; name: string | null } {
  const file = fileName(path);
  const own = title.trim();
  const name =
    kTimestampName.test(file) && own !== "" && own !== "Untitled" && own !== file ? own : null;
  return { title: file || "Untitled", name };
}

function summaryRow(note: NoteSummary): NoteRow {
  return {
    kind: "note",
    path: note.path,
    ...displayNames(note.path, note.title),
    folder: note.folder,
    score: 1,
    snippet: null,
    distilled: false,
    line: null,
    lineText: null,
    copyText: null,
  };
}

function hitRow(hit: SearchHit): NoteRow {
  const distilled = hit.summary || hit.highlight;
  return {
    kind: "note",
    path: hit.path,
    ...displayNames(hit.path, hit.title),
    folder: hit.folder ?? parentOf(hit.path),
    score: hit.score,
    snippet: distilled
      ? plainTextWithRanges(distilled)
      : plainTextWithRanges(hit.snippet, hit.highlights),
    distilled: Boolean(distilled),
    line: hit.line,
    lineText: hit.lineText,
    copyText: hit.paragraph || hit.summary || null,
  };
}

export interface RowInputs {
  query: QueryMode;
  index: NoteIndex;
  recentNotes: readonly string[];
  response: SearchResponse | null;
}

// The note or command rows for the query, after the completions.
export function resultRows({ query, index, recentNotes, response }: RowInputs): (NoteRow | CommandRow)[] {
  if (query.mode === "command") {
    const want = foldText(query.searched);
    return paletteCommands
      .filter((command) => foldText(command.title).includes(want))
      .map((command) => ({ kind: "command", ...command }));
  }
  if (query.searched === "") {
    if (query.mode === "folder") return [];
    const recent = recentNotes.flatMap((path) => {
      const note = index.byPath.get(path);
      return note ? [note] : [];
    });
    return (recent.length > 0 ? recent : index.newest).map(summaryRow);
  }
  return (response?.hits ?? []).map(hitRow);
}

// The wiki link that names `path` among the vault's notes: its bare name
// when no other note shares it, else its path (rooted with "/" at the top).
export function wikiLink(path: string, index: NoteIndex): string {
  const name = fileName(path);
  const namesakes = (index.nameCounts.get(name.toLowerCase()) ?? 0) - (index.byPath.has(path) ? 1 : 0);
  if (namesakes <= 0) return `[[${name}]]`;
  const bare = path.replace(/\.md$/i, "");
  return bare.includes("/") ? `[[${bare}]]` : `[[/${bare}]]`;
}

// "1 result", "2 results", "3 commands".
export function countText(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? "" : "s"}`;
}
