// The palette's smaller pieces: a row of the list, the snippet with its
// marks, the chips, the indexing row and the footer.
import type { MouseEvent } from "react";
import type { IndexProgress } from "../shell/records";
import { snippetParts } from "./plainText";
import type { Chip, PaletteMode } from "./query";
import type { PaletteRow } from "./rows";

// Keeps the focus in the field when a button or row is pressed.
export const keepFocus = (event: MouseEvent) => event.preventDefault();

export function SearchIcon() {
  return (
    <svg className="palette-input-row__icon" width="18" height="18" viewBox="0 0 24 24"
         fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
      <circle cx="11" cy="11" r="7" />
      <path d="m20 20-3.6-3.6" />
    </svg>
  );
}

function Snippet({ row }: { row: Extract<PaletteRow, { kind: "note" }> }) {
  if (!row.snippet || row.snippet.text === "") return null;
  const className = row.distilled ? "pal-snippet pal-snippet--distilled" : "pal-snippet";
  return (
    <div className={className}>
      {snippetParts(row.snippet.text, row.snippet.ranges).map((part, i) =>
        part.mark ? <mark key={i} className="palette-mark">{part.text}</mark> : part.text,
      )}
    </div>
  );
}

export function RowContent({ row, colorOfNote }: { row: PaletteRow; colorOfNote: (path: string) => string }) {
  if (row.kind === "command") return <div className="pal-title">{row.title}</div>;
  if (row.kind === "suggest") {
    return (
      <>
        <div className="pal-title">{row.label}</div>
        {row.count !== null && (
          <span className="pal-count" aria-label={`${row.count} notes`}>{row.count}</span>
        )}
      </>
    );
  }
  const folder = row.folder === "" || row.folder === "root" ? "Vault root" : row.folder;
  return (
    <>
      <div className="pal-title">{row.title}</div>
      <div className="pal-location">
        <span className="pal-dot" style={{ background: colorOfNote(row.path) }} />
        <span className="pal-folder">{folder}</span>
        {row.name !== null && <span className="pal-name">· {row.name}</span>}
      </div>
      <Snippet row={row} />
    </>
  );
}

export function rowClassName(row: PaletteRow, active: boolean): string {
  const names = ["palette-item"];
  if (row.kind === "suggest") names.push("palette-suggest", `palette-${row.of}`);
  if (row.kind === "command") names.push("palette-command");
  if (active) names.push("active");
  return names.join(" ");
}

export function Chips({ chips, onRemove }: { chips: readonly Chip[]; onRemove: (chip: Chip) => void }) {
  if (chips.length === 0) return null;
  return (
    <div className="palette-chips" aria-label="Filters">
      {chips.map((chip) => (
        <span key={`${chip.start}-${chip.kind}`} className={`palette-chip palette-chip--${chip.kind}`}>
          {chip.kind === "folder" ? `in ${chip.label}` : chip.label}
          <button type="button" className="palette-chip__remove" aria-label={`Remove ${chip.label}`}
                  onMouseDown={keepFocus} onClick={() => onRemove(chip)}>
            ×
          </button>
        </span>
      ))}
    </div>
  );
}

function progressText(progress: IndexProgress): string {
  switch (progress.phase) {
    case "scanning":
      return "Scanning vault…";
    case "indexing":
      return `Indexing ${progress.done}/${progress.total}` + (progress.current ? `: ${progress.current}` : "");
    case "committing":
      return "Committing…";
    default:
      return "Indexed";
  }
}

export function ProgressRow({ progress }: { progress: IndexProgress | null }) {
  if (progress === null) return null;
  return (
    <div className="palette-progress">
      <span className="palette-progress__dot" />
      <span className="palette-progress__text">{progressText(progress)}</span>
    </div>
  );
}

interface ModeButton {
  mode: PaletteMode | null;  // marked active in this mode
  token: string;
  label: string;
  commandOnly?: boolean;
  apply: "replace" | "append";
  text: string;  // the query it sets or the token it appends
}

const kModeButtons: readonly ModeButton[] = [
  { mode: "all", token: "", label: "All", apply: "replace", text: "" },
  { mode: "title", token: "t:", label: " Titles", apply: "replace", text: "t: " },
  { mode: "folder", token: "f:", label: " Folders", apply: "replace", text: "f: " },
  { mode: null, token: "#", label: " Tags", apply: "append", text: "#" },
  { mode: null, token: "since:", label: " Dates", apply: "append", text: "since:" },
  { mode: "command", token: ">", label: " Commands", commandOnly: true, apply: "replace", text: "> " },
];

export interface FooterProps {
  mode: PaletteMode;
  overlay: boolean;
  count: string | null;
  searched: boolean;  // the searched text is non-empty
  onReplace: (query: string) => void;
  onAppend: (token: string) => void;
}

export function Footer({ mode, overlay, count, searched, onReplace, onAppend }: FooterProps) {
  const command = mode === "command";
  return (
    <div className="palette-footer">
      <div className="palette-mode-hints" aria-label="Search modes">
        {kModeButtons
          .filter((button) => overlay || !button.commandOnly)
          .map((button) => (
            <button key={button.label} type="button"
                    className={button.mode === mode ? "palette-mode is-active" : "palette-mode"}
                    onMouseDown={keepFocus}
                    onClick={() => (button.apply === "replace" ? onReplace(button.text) : onAppend(button.text))}>
              {button.token && <kbd>{button.token}</kbd>}
              {button.label}
            </button>
          ))}
      </div>
      <div className="palette-key-hints">
        {count !== null && <span className="palette-count">{count}</span>}
        <span><kbd>↵</kbd>{command ? " Run" : " Open"}</span>
        {!command && <span><kbd>Ctrl+↵</kbd> New tab</span>}
        {!command && searched && <span><kbd>Ctrl+C</kbd> Copy</span>}
        {!command && searched && <span><kbd>Ctrl+L</kbd> Link</span>}
      </div>
    </div>
  );
}
