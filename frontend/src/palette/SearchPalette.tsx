// The search palette: one field that finds notes as the person types, with
// filter chips, completions, commands (overlay only) and the keys to open,
// copy and link what it found. The main window shows it over its page; the
// find panel fills its window with it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState,
         type KeyboardEvent } from "react";
import { modifiers } from "../app/keys";
import { backend } from "../shell/backend";
import { dispatchUiEvent, uiEvents } from "../shell/events";
import type { IndexProgress, NoteSummary, SearchResponse } from "../shell/records";
import { showError, showToast } from "../shell/toasts";
import { dateSuggestions, folderSuggestions, tagCandidates, tagSuggestions,
         type Suggestion, type TagCandidate } from "./completions";
import { Chips, Footer, ProgressRow, RowContent, SearchIcon, keepFocus,
         rowClassName } from "./PaletteParts";
import { appendToken, completionContext, insertCompletion, parseChips, queryMode, removeChip,
         type Chip, type CompletionContext, type PaletteVariant } from "./query";
import { countText, noteIndexOf, resultRows, wikiLink, type NoteIndex, type PaletteRow } from "./rows";
import { kNoSearch, SearchScheduler, type SearchState } from "./search";

export interface PaletteSource {
  allNotes: readonly NoteSummary[];
  recentNotes: readonly string[];  // vault-relative paths, most recent first
  searchNotes: (query: string) => Promise<SearchResponse>;
  indexProgress: IndexProgress | null;
  colorOfNote: (path: string) => string;
}

export interface NoteChoice {
  newTab: boolean;
  line: number | null;
  lineText: string | null;
}

export interface SearchPaletteProps {
  variant?: PaletteVariant;
  initialQuery?: string;
  source: PaletteSource;
  onSelectNote: (path: string, choice: NoteChoice) => void;
  onClose: () => void;
}

function suggestionsFor(context: CompletionContext | null, index: NoteIndex,
                        tags: readonly TagCandidate[]): Suggestion[] {
  if (context === null) return [];
  if (context.of === "folder") return folderSuggestions(index.folders, context);
  if (context.of === "tag") return tagSuggestions(tags, context);
  return dateSuggestions(new Date(), context);
}

// Focuses the field on the next frame with the caret at its end.
function focusAtEnd(field: HTMLInputElement | null): void {
  requestAnimationFrame(() => {
    if (!field) return;
    field.focus();
    field.setSelectionRange(field.value.length, field.value.length);
  });
}

// Searches for the back-end query of every render, keeping the latest
// `searchNotes` the palette was given.
function useSearch(backendQuery: string | null,
                   searchNotes: PaletteSource["searchNotes"]): SearchState {
  const [state, setState] = useState<SearchState>(kNoSearch);
  const latest = useRef(searchNotes);
  useLayoutEffect(() => {
    latest.current = searchNotes;
  });
  const [scheduler] = useState(() => new SearchScheduler((q) => latest.current(q), setState));
  useEffect(() => scheduler.request(backendQuery), [scheduler, backendQuery]);
  useEffect(() => () => scheduler.stop(), [scheduler]);
  return state;
}

// The vault's tags, asked for once per opening; a late answer after
// closing is dropped.
function useTags(): TagCandidate[] {
  const [tags, setTags] = useState<TagCandidate[]>([]);
  useEffect(() => {
    let open = true;
    backend.search.tags().then(
      (list) => open && setTags(tagCandidates(list)),
      (failure: unknown) => console.error("Loading tags failed:", failure),
    );
    return () => {
      open = false;
    };
  }, []);
  return tags;
}

async function copy(text: string, confirmation: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    showToast(confirmation, "info");
  } catch (failure) {
    showError(failure);
  }
}

export function SearchPalette({ variant = "overlay", initialQuery = "", source, onSelectNote,
                                onClose }: SearchPaletteProps) {
  const [query, setQueryText] = useState(initialQuery);
  const [selected, setSelected] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const pending = useRef<NoteChoice | null>(null);
  const pointer = useRef<string | null>(null);
  const overlay = variant === "overlay";

  const mode = useMemo(() => queryMode(query, variant), [query, variant]);
  const index = noteIndexOf(source.allNotes);
  const chips = useMemo(() => (mode.mode === "command" ? [] : parseChips(query)), [query, mode.mode]);
  const context = completionContext(query, mode.mode);
  const tags = useTags();
  const search = useSearch(mode.backendQuery, source.searchNotes);

  const suggestions = suggestionsFor(context, index, tags);
  const results = resultRows({ query: mode, index, recentNotes: source.recentNotes,
                               response: search.response });
  const rows: PaletteRow[] = [...suggestions.map((s) => ({ kind: "suggest" as const, ...s })), ...results];
  const selectedRow: PaletteRow | undefined = rows[selected];

  const setQuery = useCallback((text: string) => {
    setQueryText(text);
    setSelected(0);
  }, []);
  const setQueryAndFocus = (text: string) => {
    setQuery(text);
    focusAtEnd(field.current);
  };

  const choose = (row: PaletteRow, choice: NoteChoice) => {
    if (row.kind === "suggest") {
      setQueryAndFocus(insertCompletion(query, row.offset, row.insert));
    } else if (row.kind === "note") {
      onSelectNote(row.path, { newTab: choice.newTab, line: row.line, lineText: row.lineText });
      if (overlay) onClose();
    } else {
      dispatchUiEvent(uiEvents.command, row.id);
      onClose();
    }
  };

  // An Enter that waited for fresh rows takes the row selected when the
  // answer for the current query arrives.
  useEffect(() => {
    const choice = pending.current;
    if (choice === null) return;
    if (mode.backendQuery === null) {
      pending.current = null;
    } else if (search.resolved === mode.backendQuery) {
      pending.current = null;
      if (selectedRow) choose(selectedRow, choice);
    }
    // Runs on answers only: the rows of this render answer the query.
  }, [search, mode.backendQuery]);

  useEffect(() => {
    const input = field.current;
    input?.focus();
    input?.setSelectionRange(input.value.length, input.value.length);
  }, []);

  useEffect(() => {
    list.current?.querySelector(".palette-item.active")?.scrollIntoView({ block: "nearest" });
  }, [selected, rows.length]);

  // Any press in the window records where the pointer stands, so a row
  // that moves under it later does not take the selection.
  useEffect(() => {
    const record = (event: PointerEvent) => {
      pointer.current = `${event.clientX},${event.clientY}`;
    };
    window.addEventListener("pointerdown", record, true);
    return () => window.removeEventListener("pointerdown", record, true);
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    const held = modifiers(event);
    const input = event.currentTarget;
    if (held.command && !held.shift && !held.option && selectedRow?.kind === "note" &&
        input.selectionStart === input.selectionEnd) {
      const key = event.key.toLowerCase();
      if (key === "c" && selectedRow.copyText) {
        event.preventDefault();
        void copy(selectedRow.copyText, "Copied the matching passage");
        return;
      }
      if (key === "l") {
        event.preventDefault();
        void copy(wikiLink(selectedRow.path, index), "Copied a link to the note");
        return;
      }
    }
    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        setSelected((at) => Math.max(0, Math.min(rows.length - 1, at + 1)));
        break;
      case "ArrowUp":
        event.preventDefault();
        setSelected((at) => Math.max(0, at - 1));
        break;
      case "Enter": {
        event.preventDefault();
        const choice: NoteChoice = { newTab: event.ctrlKey || event.metaKey, line: null, lineText: null };
        const stale = mode.backendQuery !== null && search.resolved !== mode.backendQuery;
        if (stale && selectedRow?.kind === "note") pending.current = choice;
        else if (selectedRow) choose(selectedRow, choice);
        break;
      }
      case "Escape":
        event.preventDefault();
        onClose();
        break;
    }
  };

  const onRowMove = (at: number, x: number, y: number) => {
    const where = `${x},${y}`;
    if (where === pointer.current) return;
    pointer.current = where;
    setSelected(at);
  };

  const searchedText = mode.searched !== "";
  const waiting = mode.backendQuery !== null && search.resolved !== mode.backendQuery;
  const shownError = mode.backendQuery !== null ? search.error : null;
  const warning = mode.backendQuery !== null && context?.of !== "date" ? search.response?.warning : null;
  const count = !searchedText
    ? null
    : mode.mode === "command"
      ? countText(rows.length, "command")
      : countText(results.length, "result");
  let heading: string | null = null;
  if (!searchedText && mode.mode !== "command" && rows.length > 0) {
    heading = mode.mode === "folder" ? "Folders" : "Recent";
  }
  let empty: string | null = null;
  if (rows.length === 0 && searchedText && shownError === null && !waiting) empty = "No results";
  if (rows.length === 0 && !searchedText && mode.mode !== "command") {
    empty = mode.mode === "folder" ? "No folders yet." : "No notes yet. Start typing to search.";
  }

  const box = (
    <div className={overlay ? "palette" : "palette palette--window"} onClick={(e) => e.stopPropagation()}>
      <div className="palette-input-row">
        <SearchIcon />
        <input ref={field} className="palette-input" type="text" value={query}
               placeholder="Search notes…" autoCorrect="off" autoCapitalize="off"
               autoComplete="off" spellCheck={false} aria-label="Search notes"
               onChange={(e) => setQuery(e.target.value)} onKeyDown={onKeyDown} />
      </div>
      <Chips chips={chips} onRemove={(chip: Chip) => setQueryAndFocus(removeChip(query, chip))} />
      <ProgressRow progress={source.indexProgress} />
      <div className="palette-list" ref={list} role="listbox" aria-label="Results">
        {heading !== null && <div className="palette-heading">{heading}</div>}
        {warning && <div className="palette-notice" role="status">{warning}</div>}
        {shownError !== null && <div className="palette-empty" role="alert">{shownError}</div>}
        {rows.map((row, at) => (
          <div key={row.kind === "note" ? `n:${row.path}` : row.kind === "command" ? row.id : `s:${row.of}:${row.label}`}
               className={rowClassName(row, at === selected)} role="option" aria-selected={at === selected}
               onMouseDown={keepFocus}
               onMouseMove={(e) => onRowMove(at, e.clientX, e.clientY)}
               onClick={() => choose(row, { newTab: false, line: null, lineText: null })}>
            <RowContent row={row} colorOfNote={source.colorOfNote} />
          </div>
        ))}
        {empty !== null && <div className="palette-empty">{empty}</div>}
      </div>
      <Footer mode={mode.mode} overlay={overlay} count={count} searched={searchedText}
              onReplace={setQueryAndFocus}
              onAppend={(token) => setQueryAndFocus(appendToken(query, token))} />
    </div>
  );
  return (
    <div className={overlay ? "palette-overlay" : "palette-window"} onClick={onClose}>
      {box}
    </div>
  );
}
