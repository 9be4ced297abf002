// The fuzzy match shared by wiki-link completion, the move picker and the
// tasks filter: texts are folded so that accents, case and a few letters
// written two ways never keep a match apart.

const kLetterFolds: Record<string, string> = {
  ß: "ss",
  æ: "ae",
  œ: "oe",
  ø: "o",
  ł: "l",
  đ: "d",
  ð: "d",
  þ: "th",
  ı: "i",
};

const kCombiningMarks = /\p{M}+/gu;
const kFoldedLetters = /[ßæœøłđðþı]/g;

// `text` decomposed, without combining marks, lower-cased, with the
// letters above written out.
export function foldText(text: string): string {
  return text
    .normalize("NFD")
    .replace(kCombiningMarks, "")
    .toLowerCase()
    .replace(kFoldedLetters, (letter) => kLetterFolds[letter]);
}

// How well `query` matches `target`: 1 for an empty query, 1,000 for equal
// texts, 500 + the query's length for a prefix, 200 + its length for a
// part; otherwise its characters found in order score 1 each and 2 more
// each when right after the previous one, and any character missing makes
// it 0. Linear in the two texts' lengths.
export function fuzzyScore(query: string, target: string): number {
  if (query === "") return 1;
  const q = foldText(query);
  const t = foldText(target);
  if (q === t) return 1000;
  if (t.startsWith(q)) return 500 + q.length;
  if (t.includes(q)) return 200 + q.length;
  let score = 0;
  let previous = -2;
  let from = 0;
  for (const char of q) {
    const at = t.indexOf(char, from);
    if (at < 0) return 0;
    score += at === previous + 1 ? 3 : 1;
    previous = at + char.length - 1;
    from = at + char.length;
  }
  return score;
}
