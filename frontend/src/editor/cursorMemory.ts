// Where the person was in each note: one memory for the page, kept as
// long as the page lives, so that a note shown again opens at its cursor
// and scroll offset.
export interface CursorEntry {
  anchor: number;     // the main selection's head, a character offset
  scrollTop: number;  // the scrolling element's offset, in pixels
}

export class CursorMemory {
  private entries = new Map<string, CursorEntry>();

  remember(notePath: string, entry: CursorEntry): void {
    this.entries.set(notePath, entry);
  }

  recall(notePath: string): CursorEntry | null {
    return this.entries.get(notePath) ?? null;
  }
}

// The page's one memory.
export const pageCursorMemory = new CursorMemory();
