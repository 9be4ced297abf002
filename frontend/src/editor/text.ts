// The note text utilities shared by the editor, saving and the note
// panels: line endings, frontmatter, the saved form of a text, and line
// diffs small enough to apply to a live editor without disturbing it.
// Every function here is linear in its input, except the diff table,
// whose size is capped.

// "\r\n" and "\r" as "\n": applied to every text that comes from a file.
export function normalizeLineEndings(text: string): string {
  return text.includes("\r") ? text.replace(/\r\n?/g, "\n") : text;
}

// The end of the line starting at `start` (the index of its "\n", or the
// text's length).
function lineEnd(text: string, start: number): number {
  const end = text.indexOf("\n", start);
  return end < 0 ? text.length : end;
}

// A key line: a quoted or plain key, then ":" and whitespace or the end.
const kKeyLine = /^(?:"(?:[^"\\]|\\.)*"|'(?:[^']|'')*'|[^\s#:'"-].*?):(?:\s|$)/;
const kListItem = /^-(?:\s|$)/;
const kIndentedOrComment = /^[\s#]/;
// The keys that mark a repeated header as the program's own.
const kKnownKey = /^(?:tags|created_at|updated_at|word_count|char_count|properties):(?:\s|$)/;

// Where the frontmatter block that `text` opens at `from` ends (just past
// its closing line, or the text's end), or -1 when no block starts there.
// `repeated` asks for a block that also carries one of the known keys.
function frontmatterBlockEnd(text: string, from: number, repeated: boolean): number {
  let at = from;
  while (at < text.length && /\s/.test(text[at])) at++;
  // The opening line is exactly "---".
  const openEnd = lineEnd(text, at);
  if (text.slice(at, openEnd) !== "---" || openEnd === text.length) return -1;
  let keyLines = 0;
  let known = false;
  for (let start = openEnd + 1; start <= text.length; ) {
    const end = lineEnd(text, start);
    const line = text.slice(start, end);
    if (line.trim() === "---") {
      if (keyLines === 0 || (repeated && !known)) return -1;
      return end === text.length ? end : end + 1;
    }
    if (line.trim() !== "") {
      if (kKeyLine.test(line)) keyLines++;
      else if (!kListItem.test(line) && !kIndentedOrComment.test(line)) return -1;
      if (kKnownKey.test(line)) known = true;
    }
    if (end === text.length) return -1;
    start = end + 1;
  }
  return -1;
}

// `text` without the line breaks and whitespace-only lines at its end.
function withoutTrailingBlankLines(text: string): string {
  let end = text.length;
  for (;;) {
    while (end > 0 && text[end - 1] === "\n") end--;
    const start = text.lastIndexOf("\n", end - 1) + 1;
    if (start === end || /\S/.test(text.slice(start, end))) break;
    end = start;
  }
  return text.slice(0, end);
}

// The note's body without its frontmatter. A block that looks like YAML
// between two "---" lines is removed; a text that carried the header more
// than once loses the repeats too, but only those with one of the
// program's own keys, so that a body that merely opens with a rule and
// some "key: value" lines keeps them.
export function stripFrontmatter(text: string): string {
  let from = 0;
  for (let blocks = 0; ; blocks++) {
    const end = frontmatterBlockEnd(text, from, blocks > 0);
    if (end < 0) break;
    from = end;
    while (from < text.length && text[from] === "\n") from++;
  }
  return from === 0 ? text : withoutTrailingBlankLines(text.slice(from));
}

// The fence character a line opens or closes a fenced code block with
// ("`" or "~"), or null.
export function fenceOf(line: string): string | null {
  const match = /^\s*(`{3,}|~{3,})/.exec(line);
  return match ? match[1][0] : null;
}

// Calls `visit` with each line of `text` (without its "\n"), its start, and
// whether it lies inside a fenced code block or is a fence itself.
function forEachLine(text: string, visit: (line: string, start: number, inCode: boolean) => void): string | null {
  let open: string | null = null;
  for (let start = 0; start <= text.length; ) {
    const end = lineEnd(text, start);
    const line = text.slice(start, end);
    const fence = fenceOf(line);
    const isFence = fence !== null && (open === null || fence === open);
    visit(line, start, open !== null || isFence);
    if (isFence) open = open === null ? fence : null;
    start = end + 1;
  }
  return open;
}

// The form notes are saved in: one final line break, and no blank lines
// after the last text; a text that ends inside an open code block only
// gains its missing final break, so that trailing blank lines there keep
// their meaning.
export function normalizeText(text: string): string {
  if (text === "") return "";
  if (forEachLine(text, () => {}) !== null) return text.endsWith("\n") ? text : text + "\n";
  let end = text.length;
  while (end > 0 && text[end - 1] === "\n") end--;
  return text.slice(0, end) + "\n";
}

// The text as the editor shows it: without the private-use character
// U+E000, and with lines of "&nbsp;" (written by other programs for empty
// lines) empty again, except inside code blocks.
export function cleanLoadedText(text: string): string {
  const clean = text.includes("\uE000") ? text.replace(/\uE000/g, "") : text;
  if (!clean.includes("&nbsp;")) return clean;
  const lines: string[] = [];
  forEachLine(clean, (line, _start, inCode) => {
    lines.push(!inCode && /^&nbsp;[ \t]*$/.test(line) ? "" : line);
  });
  return lines.join("\n");
}

// One change: the old text's [from, to) becomes `insert`.
export interface Hunk {
  from: number;
  to: number;
  insert: string;
}

// Above this many pairs of differing lines a diff is refused: its table
// would cost too much time and memory.
export const kMaxLinePairs = 4_000_000;

// The lines of `text`, each keeping its "\n".
function splitLines(text: string): string[] {
  const lines: string[] = [];
  for (let start = 0; start < text.length; ) {
    const end = text.indexOf("\n", start);
    const next = end < 0 ? text.length : end + 1;
    lines.push(text.slice(start, next));
    start = next;
  }
  return lines;
}

// The changes that turn `oldText` into `newText`, line by line, as hunks
// of the old text in order; null when the differing middle holds more
// than `kMaxLinePairs` pairs of lines. A run that replaces as many lines
// as it removes becomes one hunk per line, so that a caller narrowing
// each hunk touches only the characters that changed.
export function lineDiff(oldText: string, newText: string): Hunk[] | null {
  const a = splitLines(oldText);
  const b = splitLines(newText);
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head &&
         a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const n = a.length - head - tail;
  const m = b.length - head - tail;
  if (n * m > kMaxLinePairs) return null;

  // lcs[i * (m + 1) + j]: the longest common subsequence of the old
  // lines from i and the new lines from j (within the middle). It never
  // exceeds min(n, m) <= 2000 under the cap, so 16 bits hold it.
  const width = m + 1;
  const lcs = new Uint16Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lcs[i * width + j] = a[head + i] === b[head + j]
        ? lcs[(i + 1) * width + j + 1] + 1
        : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
    }
  }

  let offset = 0;
  for (let k = 0; k < head; k++) offset += a[k].length;
  const hunks: Hunk[] = [];
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[head + i] === b[head + j]) {
      offset += a[head + i].length;
      i++;
      j++;
      continue;
    }
    const removed: string[] = [];
    const inserted: string[] = [];
    while ((i < n || j < m) && !(i < n && j < m && a[head + i] === b[head + j])) {
      if (j < m && (i >= n || lcs[i * width + j + 1] >= lcs[(i + 1) * width + j])) {
        inserted.push(b[head + j++]);
      } else {
        removed.push(a[head + i++]);
      }
    }
    if (removed.length === inserted.length) {
      for (let k = 0; k < removed.length; k++) {
        hunks.push({ from: offset, to: offset + removed[k].length, insert: inserted[k] });
        offset += removed[k].length;
      }
    } else {
      const length = removed.reduce((sum, line) => sum + line.length, 0);
      hunks.push({ from: offset, to: offset + length, insert: inserted.join("") });
      offset += length;
    }
  }
  return hunks;
}

const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

// The length of the common prefix of `a` and `b` (and of their common
// suffix within what the prefix leaves), never splitting a surrogate pair.
function commonEnds(a: string, b: string): { prefix: number; suffix: number } {
  const limit = Math.min(a.length, b.length);
  let prefix = 0;
  while (prefix < limit && a.charCodeAt(prefix) === b.charCodeAt(prefix)) prefix++;
  if (prefix > 0 && prefix < limit && isLowSurrogate(a.charCodeAt(prefix))) prefix--;
  let suffix = 0;
  while (suffix < limit - prefix &&
         a.charCodeAt(a.length - 1 - suffix) === b.charCodeAt(b.length - 1 - suffix)) suffix++;
  if (suffix > 0 && suffix < limit - prefix && isLowSurrogate(a.charCodeAt(a.length - suffix))) {
    suffix--;
  }
  return { prefix, suffix };
}

// `hunk` of `oldText` with the characters its old and new text share at
// either end left alone.
function narrowed(oldText: string, hunk: Hunk): Hunk {
  const removed = oldText.slice(hunk.from, hunk.to);
  const { prefix, suffix } = commonEnds(removed, hunk.insert);
  return {
    from: hunk.from + prefix,
    to: hunk.to - suffix,
    insert: hunk.insert.slice(prefix, hunk.insert.length - suffix),
  };
}

// The smallest edits this module finds that turn `oldText` into `newText`,
// in order, as positions of the old text: line hunks narrowed to the
// characters that differ, or, when the line diff is refused, one edit
// between the texts' common prefix and suffix.
export function minimalEdits(oldText: string, newText: string): Hunk[] {
  if (oldText === newText) return [];
  if (oldText === "" || newText === "") return [{ from: 0, to: oldText.length, insert: newText }];
  const hunks = lineDiff(oldText, newText) ?? [{ from: 0, to: oldText.length, insert: newText }];
  return hunks
    .map((hunk) => narrowed(oldText, hunk))
    .filter((hunk) => hunk.from !== hunk.to || hunk.insert !== "");
}

// `text` with `edits` (in order, as positions of `text`) applied.
export function applyEdits(text: string, edits: readonly Hunk[]): string {
  let out = "";
  let at = 0;
  for (const edit of edits) {
    out += text.slice(at, edit.from) + edit.insert;
    at = edit.to;
  }
  return out + text.slice(at);
}
