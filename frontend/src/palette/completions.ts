// The palette's completion lists for folders, tags and dates. What depends
// only on the vault's notes (the folder candidates and their folded paths)
// is built once per note list, so a keystroke filters a short list and
// never walks the notes.
import type { FacetCount, NoteSummary } from "../shell/records";
import { foldText } from "../search/fuzzy";
import type { CompletionContext, CompletionOf } from "./query";

export interface Suggestion {
  of: CompletionOf;
  label: string;      // shown
  insert: string;     // put in the query from `offset`
  offset: number;
  count: number | null;  // tags only
}

export interface FolderCandidate {
  path: string;
  folded: string;
}

const kLimit = 6;
const kCollator = new Intl.Collator();

function isHiddenOrArchive(path: string): boolean {
  return path === "Archive" || path.startsWith("Archive/") || path.split("/").some((s) => s.startsWith("."));
}

// Every folder that holds notes, and every folder above one, in locale
// order; hidden folders and the Archive are left out.
export function folderCandidates(notes: readonly NoteSummary[]): FolderCandidate[] {
  const paths = new Set<string>();
  for (const note of notes) {
    const folder = note.folder;
    if (!folder || paths.has(folder)) continue;
    for (let slash = folder.indexOf("/"); slash >= 0; slash = folder.indexOf("/", slash + 1)) {
      paths.add(folder.slice(0, slash));
    }
    paths.add(folder);
  }
  return [...paths]
    .filter((path) => path !== "" && !isHiddenOrArchive(path))
    .sort(kCollator.compare)
    .map((path) => ({ path, folded: foldText(path) }));
}

// Keeps the entries whose folded text begins with `partial` folded and
// differs from it, the first six (all of them for an empty partial when
// `allWhenEmpty`).
function startingWith<T>(entries: readonly T[], folded: (entry: T) => string, partial: string,
                         allWhenEmpty: boolean): T[] {
  const want = foldText(partial);
  const limit = allWhenEmpty && want === "" ? Infinity : kLimit;
  const kept: T[] = [];
  for (const entry of entries) {
    if (kept.length >= limit) break;
    const text = folded(entry);
    if (text.startsWith(want) && text !== want) kept.push(entry);
  }
  return kept;
}

export function folderSuggestions(candidates: readonly FolderCandidate[],
                                  context: CompletionContext): Suggestion[] {
  return startingWith(candidates, (c) => c.folded, context.partial, true).map((c) => ({
    of: "folder",
    label: c.path,
    insert: /\s/.test(c.path) ? `"${c.path}"` : c.path,
    offset: context.offset,
    count: null,
  }));
}

export interface TagCandidate extends FacetCount {
  folded: string;
}

export function tagCandidates(tags: readonly FacetCount[]): TagCandidate[] {
  return tags.map((tag) => ({ ...tag, folded: foldText(tag.label) }));
}

export function tagSuggestions(tags: readonly TagCandidate[], context: CompletionContext): Suggestion[] {
  return startingWith(tags, (t) => t.folded, context.partial, false).map((t) => ({
    of: "tag",
    label: `#${t.label}`,
    insert: t.label,
    offset: context.offset,
    count: t.count,
  }));
}

const kMonths = [
  "January", "February", "March", "April", "May", "June",
  "July", "August", "September", "October", "November", "December",
];

// The date words offered on the local day of `now`: the relative words,
// this month and the two before it, this year and the last.
export function dateWords(now: Date): string[] {
  const month = now.getMonth();
  const year = now.getFullYear();
  return [
    "today", "yesterday", "this week", "last week", "this month", "last month",
    ...[0, 1, 2].map((back) => kMonths[(month - back + 12) % 12]),
    String(year), String(year - 1),
  ];
}

export function dateSuggestions(now: Date, context: CompletionContext): Suggestion[] {
  const trimmed = context.partial.trim();
  return dateWords(now)
    .filter((word) => {
      const lower = word.toLowerCase();
      return lower.startsWith(context.partial) && lower !== trimmed;
    })
    .map((word) => ({ of: "date", label: word, insert: word, offset: context.offset, count: null }));
}
