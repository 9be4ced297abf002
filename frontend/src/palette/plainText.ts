// Short Markdown texts (search snippets, summaries, backlink contexts) as
// one line of display text, with highlight ranges carried along, and the
// window of a long snippet around its first highlight.

export type Range = [number, number];  // [start, end) in UTF-16 code units

export interface RangedText {
  text: string;
  ranges: Range[];
}

interface Span {
  start: number;
  end: number;
  separator: boolean;
}

// Markers removed where they stand; "^" is any line's start.
const kMarkers: RegExp[] = [
  /^#{1,6}[ \t]+/gm,                   // heading
  /^>[ \t]?/gm,                        // quote
  /^[-*][ \t]+\[[ xX]\][ \t]?/gm,      // task
  /^[-*][ \t]+/gm,                     // bullet
  /^\d+\.[ \t]+/gm,                    // numbered item
  /\[\[|\]\]|\*\*|==|`/g,              // wiki-link brackets, bold, highlight, code
];
const kLink = /\[[^\]\n]*\]\([^)\n]*\)/g;
const kLineBreak = /[ \t]*\r?\n(?:[ \t]*\r?\n)*[ \t]*/g;
const kSeparator = " · ";

function collectSpans(text: string): Span[] {
  const spans: Span[] = [];
  for (const pattern of kMarkers) {
    for (const m of text.matchAll(pattern)) {
      spans.push({ start: m.index, end: m.index + m[0].length, separator: false });
    }
  }
  for (const m of text.matchAll(kLink)) {
    // The "[" goes, the text stays, and "](target)" goes.
    const close = m.index + m[0].indexOf("](");
    spans.push({ start: m.index, end: m.index + 1, separator: false });
    spans.push({ start: close, end: m.index + m[0].length, separator: false });
  }
  for (const m of text.matchAll(kLineBreak)) {
    spans.push({ start: m.index, end: m.index + m[0].length, separator: true });
  }
  return spans;
}

function mergeSpans(spans: Span[]): Span[] {
  spans.sort((a, b) => a.start - b.start || b.end - a.end);
  const merged: Span[] = [];
  for (const span of spans) {
    const last = merged[merged.length - 1];
    if (last && span.start < last.end) {
      last.end = Math.max(last.end, span.end);
      last.separator ||= span.separator;
    } else {
      merged.push({ ...span });
    }
  }
  return merged;
}

// Where each cut span begins, with what was removed and written before it,
// to move offsets in logarithmic time.
interface Cut {
  start: number;
  end: number;
  removedBefore: number;  // characters removed by the earlier spans
  writtenBefore: number;  // separators written by the earlier spans, this one included when it wrote
}

function shift(cuts: readonly Cut[], offset: number, isEnd: boolean): number {
  // The last cut that starts at or before the offset (before it, for an end:
  // a highlight that stops at a line break does not take its separator).
  let lo = 0;
  let hi = cuts.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (isEnd ? cuts[mid].start < offset : cuts[mid].start <= offset) lo = mid + 1;
    else hi = mid;
  }
  if (lo === 0) return offset;
  const cut = cuts[lo - 1];
  const removed = cut.removedBefore + Math.max(0, Math.min(cut.end, offset) - cut.start);
  return offset - removed + kSeparator.length * cut.writtenBefore;
}

// `text` without its Markdown marks, line breaks written as " · ", and
// `ranges` moved to the same characters; ranges left empty are dropped.
export function plainTextWithRanges(text: string, ranges: readonly Range[] = []): RangedText {
  const spans = collectSpans(text);
  if (spans.length === 0) return { text, ranges: ranges.map(([s, e]) => [s, e]) };
  let out = "";
  let from = 0;
  let removed = 0;
  let written = 0;
  const cuts: Cut[] = [];
  for (const span of mergeSpans(spans)) {
    out += text.slice(from, span.start);
    const writes = span.separator && out !== "" && text.slice(span.end).trim() !== "";
    if (writes) {
      out += kSeparator;
      written += 1;
    }
    cuts.push({ start: span.start, end: span.end, removedBefore: removed, writtenBefore: written });
    removed += span.end - span.start;
    from = span.end;
  }
  out += text.slice(from);
  if (out.endsWith(kSeparator)) out = out.slice(0, -kSeparator.length);
  const moved: Range[] = [];
  for (const [start, end] of ranges) {
    const s = Math.min(out.length, shift(cuts, start, false));
    const e = Math.min(out.length, shift(cuts, end, true));
    if (s < e) moved.push([s, e]);
  }
  return { text: out, ranges: moved };
}

export interface SnippetPart {
  text: string;
  mark: boolean;
}

const kBefore = 30;
const kAfter = 90;

function isLowSurrogate(text: string, at: number): boolean {
  const code = text.charCodeAt(at);
  return code >= 0xdc00 && code <= 0xdfff;
}

// The part of a snippet worth showing: from 30 characters before its first
// highlight to 90 after it, "…" where text was left out, and the
// highlights inside that window as marked parts.
export function snippetParts(text: string, ranges: readonly Range[]): SnippetPart[] {
  if (ranges.length === 0) return [{ text, mark: false }];
  const sorted = [...ranges].sort((a, b) => a[0] - b[0]);
  let from = Math.max(0, sorted[0][0] - kBefore);
  let to = Math.min(text.length, sorted[0][1] + kAfter);
  // Never cut a character written as two code units in half.
  if (from > 0 && isLowSurrogate(text, from)) from -= 1;
  if (to < text.length && isLowSurrogate(text, to)) to += 1;
  const parts: SnippetPart[] = [];
  let at = from;
  const plain = (end: number) => {
    if (end > at) parts.push({ text: text.slice(at, end), mark: false });
  };
  for (const [start, end] of sorted) {
    if (start < from || end > to || start < at) continue;
    plain(start);
    parts.push({ text: text.slice(start, end), mark: true });
    at = end;
  }
  plain(to);
  if (from > 0) parts.unshift({ text: "…", mark: false });
  if (to < text.length) parts.push({ text: "…", mark: false });
  return parts;
}
