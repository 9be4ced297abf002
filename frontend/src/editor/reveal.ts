// Reveal requests: scroll to a line of the note, found by its number
// (counted from 0) and, when a text is given, checked against it; a line
// that moved is found by its text instead.
import type { Text } from "@codemirror/state";

export interface RevealRequest {
  line: number;
  text?: string | null;
  nonce: number;
}

// The 1-based number of the line `request` targets in `doc`, or null when
// the text holds no such line yet.
export function revealTarget(doc: Text, request: RevealRequest): number | null {
  const wanted = request.text ? request.text : null;
  const number = request.line + 1;
  if (Number.isInteger(number) && number >= 1 && number <= doc.lines) {
    if (wanted === null || doc.line(number).text.includes(wanted)) return number;
  }
  if (wanted === null) return null;
  let n = 1;
  for (const line of doc.iterLines()) {
    if (line.includes(wanted)) return n;
    n++;
  }
  return null;
}
