// The palette of the main window: opened by ⌘K, by the actions that ask
// for it and by the in-page event "velmo:search"; every opening starts a
// fresh palette with its own query.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useApp } from "../app/AppProvider";
import { commandAlone } from "../app/keys";
import { useUiEvent, uiEvents } from "../shell/events";
import { SearchPalette, type NoteChoice, type PaletteSource } from "./SearchPalette";

export interface PaletteRequests {
  opening: { query: string; count: number } | null;  // null while closed
  open: (query?: string) => void;
  close: () => void;
}

export function usePaletteRequests(): PaletteRequests {
  const [opening, setOpening] = useState<PaletteRequests["opening"]>(null);
  const open = useCallback((query = "") => {
    setOpening((before) => ({ query, count: (before?.count ?? 0) + 1 }));
  }, []);
  const close = useCallback(() => setOpening(null), []);
  useUiEvent(uiEvents.search, (query) => open(typeof query === "string" ? query : ""));

  // ⌘K; while the palette is open it has the keyboard.
  const isOpen = opening !== null;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isOpen || event.defaultPrevented || !commandAlone(event)) return;
      if (event.key.toLowerCase() !== "k") return;
      event.preventDefault();
      event.stopPropagation();
      open("");
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [isOpen, open]);

  return useMemo(() => ({ opening, open, close }), [opening, open, close]);
}

export function MainPalette({ requests, onSelectNote }: {
  requests: PaletteRequests;
  onSelectNote: (path: string, choice: NoteChoice) => void;
}) {
  const { allNotes, recentNotes, searchNotes, indexProgress, colorOfNote } = useApp();
  const source = useMemo<PaletteSource>(
    () => ({ allNotes, recentNotes, searchNotes, indexProgress, colorOfNote }),
    [allNotes, recentNotes, searchNotes, indexProgress, colorOfNote],
  );
  const { opening, close } = requests;
  if (opening === null) return null;
  return (
    <SearchPalette key={opening.count} variant="overlay" initialQuery={opening.query} source={source}
                   onSelectNote={(path, choice) => {
                     onSelectNote(path, choice);
                     close();
                   }}
                   onClose={close} />
  );
}
