// What the palette reads from its query text: the mode and the query sent to
// the back end, the filter chips, and the completion the end of the text
// asks for. Plain functions of the text, so every keystroke costs only a
// few passes over a short string.

export type PaletteVariant = "overlay" | "window";
export type PaletteMode = "all" | "title" | "folder" | "command";

export interface QueryMode {
  mode: PaletteMode;
  searched: string;             // the text searched, trimmed
  backendQuery: string | null;  // what `search_notes` is asked; null for nothing
}

// The mode of `text`: prefixes are tested as typed, case and all, with no
// leading blanks allowed; ">" means commands in the overlay only.
export function queryMode(text: string, variant: PaletteVariant): QueryMode {
  if (text.startsWith("t:")) {
    const searched = text.slice(2).trim();
    return { mode: "title", searched, backendQuery: searched ? `t:${searched}` : null };
  }
  if (text.startsWith("f:")) {
    const searched = text.slice(2).trim();
    return { mode: "folder", searched, backendQuery: searched ? `path:${searched}` : null };
  }
  if (variant === "overlay" && text.startsWith(">")) {
    return { mode: "command", searched: text.slice(1).trim(), backendQuery: null };
  }
  const searched = text.trim();
  return { mode: "all", searched, backendQuery: searched || null };
}

export type ChipKind = "title" | "folder" | "tag" | "date";

export interface Chip {
  kind: ChipKind;
  label: string;
  start: number;  // offsets in the query text the chip stands for
  end: number;
}

interface Token {
  text: string;
  start: number;
  end: number;
}

// A folder filter's double-quoted phrase (its closing quote may be missing
// at the very end), or a run of non-blank characters.
const kToken = /(?:path:|f:)?"[^"]*(?:"|$)|\S+/g;

function tokenize(text: string): Token[] {
  return [...text.matchAll(kToken)].map((m) => ({
    text: m[0],
    start: m.index,
    end: m.index + m[0].length,
  }));
}

function unquote(value: string): string {
  let out = value;
  if (out.startsWith('"')) out = out.slice(1);
  if (out.endsWith('"')) out = out.slice(0, -1);
  return out;
}

const kDateFilters: [string, string][] = [
  ["since:", "Since "],
  ["before:", "Before "],
  ["in:", "In "],
];
const kRelativeDate = /^(last|this)$/i;
const kDateUnit = /^(week|month|year)$/i;

// The chip of `tokens[at]`, and how many tokens it used.
function chipAt(tokens: readonly Token[], at: number): { chip: Chip | null; used: number } {
  const token = tokens[at];
  const tag = /^(?:#|tag:)(.+)$/s.exec(token.text);
  if (tag) {
    const name = tag[1].replace(/^#+/, "");
    const chip: Chip | null = name
      ? { kind: "tag", label: `#${name}`, start: token.start, end: token.end }
      : null;
    return { chip, used: 1 };
  }
  const folder = /^(?:path:|f:)(.+)$/s.exec(token.text);
  if (folder) {
    const label = unquote(folder[1]).replace(/^\/+|\/+$/g, "");
    const chip: Chip | null = label
      ? { kind: "folder", label, start: token.start, end: token.end }
      : null;
    return { chip, used: 1 };
  }
  const lower = token.text.toLowerCase();
  const date = kDateFilters.find(([prefix]) => lower.startsWith(prefix));
  if (date) {
    let value = token.text.slice(date[0].length);
    let end = token.end;
    let used = 1;
    const next = tokens[at + 1];
    if (kRelativeDate.test(value) && next && kDateUnit.test(next.text)) {
      value = `${value} ${next.text}`;
      end = next.end;
      used = 2;
    }
    const chip: Chip | null = value
      ? { kind: "date", label: date[1] + value.replaceAll("-", " "), start: token.start, end }
      : null;
    return { chip, used };
  }
  return { chip: null, used: 1 };
}

// The filter chips of `text`, in order (a command query has none: the
// caller, who knows the mode, does not ask).
export function parseChips(text: string): Chip[] {
  const tokens = tokenize(text);
  const chips: Chip[] = [];
  let at = 0;
  if (text.startsWith("t:")) {
    chips.push({ kind: "title", label: "Titles only", start: 0, end: 2 });
    if (tokens[0].text === "t:") at = 1;
    else tokens[0] = { text: tokens[0].text.slice(2), start: 2, end: tokens[0].end };
  } else if (text.startsWith("f:")) {
    const own = tokens[0].text.slice(2);
    const holder = own ? tokens[0] : tokens[1];
    const folder = holder ? unquote(own || holder.text) : "";
    if (folder && holder) {
      chips.push({ kind: "folder", label: folder, start: 0, end: holder.end });
      at = own ? 1 : 2;
    } else {
      at = 1;
    }
  }
  while (at < tokens.length) {
    const { chip, used } = chipAt(tokens, at);
    if (chip) chips.push(chip);
    at += used;
  }
  return chips;
}

// `text` without the chip's characters, blanks gathered, no leading blank.
export function removeChip(text: string, chip: Chip): string {
  return (text.slice(0, chip.start) + text.slice(chip.end)).replace(/\s{2,}/g, " ").replace(/^\s+/, "");
}

export type CompletionOf = "folder" | "tag" | "date";

export interface CompletionContext {
  of: CompletionOf;
  partial: string;  // lower-cased
  offset: number;   // where the value being typed begins
}

// Any letter case of `word`, for one keyword inside an otherwise
// case-sensitive pattern.
function anyCase(word: string): string {
  return [...word].map((c) => `[${c.toLowerCase()}${c.toUpperCase()}]`).join("");
}

const kDateContext = new RegExp(
  `(?:^|\\s|^t:|^f:)(?:${["since", "before", "in"].map(anyCase).join("|")}):` +
    `((?:${anyCase("last")}|${anyCase("this")})\\s+\\S*|\\S*)$`,
);
const kFolderContext = /(?:^f:\s*|(?:^|\s)(?:path:|f:))("[^"]*|[^\s"]*)$/;
const kTagContext = /(?:^|\s|^t:|^f:)(?:#|tag:)(\S*)$/;

// The completion the end of `text` asks for, if any; never for commands.
export function completionContext(text: string, mode: PaletteMode): CompletionContext | null {
  if (mode === "command") return null;
  const date = kDateContext.exec(text);
  if (date) {
    const value = date[1];
    return {
      of: "date",
      partial: value.toLowerCase().replace(/\s+/g, " "),
      offset: text.length - value.length,
    };
  }
  const folder = kFolderContext.exec(text);
  if (folder) {
    const value = folder[1];
    return { of: "folder", partial: unquote(value).toLowerCase(), offset: text.length - value.length };
  }
  if (/\s$/.test(text)) return null;
  const tag = kTagContext.exec(text);
  if (tag) {
    const value = tag[1];
    return { of: "tag", partial: value.toLowerCase(), offset: text.length - value.length };
  }
  return null;
}

// The query after a footer button adds `token` to `text`.
export function appendToken(text: string, token: string): string {
  const kept = text.startsWith(">") ? "" : text.trimEnd();
  return kept ? `${kept} ${token}` : token;
}

// The query after choosing a completion of `inserted` at `offset`.
export function insertCompletion(text: string, offset: number, inserted: string): string {
  return `${text.slice(0, offset)}${inserted} `;
}
