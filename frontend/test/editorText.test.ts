import { describe, expect, it } from "vitest";
import {
  applyEdits,
  cleanLoadedText,
  kMaxLinePairs,
  lineDiff,
  minimalEdits,
  normalizeLineEndings,
  normalizeText,
  stripFrontmatter,
} from "../src/editor/text";

describe("stripFrontmatter", () => {
  it.each([
    ["no header", "# Title\nbody\n", "# Title\nbody\n"],
    ["one block, blank lines around the body", "---\ntags: [a]\n---\n\n\n# T\nbody\n\n  \n\n", "# T\nbody"],
    ["leading whitespace before the header", "\n  \n---\ntitle: x\n---\nbody", "body"],
    ["quoted keys, lists, comments, indented lines",
      "---\n\"a b\": 1\n'c': 2\nlist:\n- one\n  - two\n# note\n---\nbody", "body"],
    ["a closing line with spaces", "---\nk: v\n  ---  \nbody", "body"],
    ["a second block with tags goes too",
      "---\ntitle: x\n---\n\n---\ntags: [a]\n---\nbody\n", "body"],
    ["a second block with another known key, a third without",
      "---\nk: v\n---\n---\nword_count: 3\n---\n---\nfoo: bar\n---\nbody",
      "---\nfoo: bar\n---\nbody"],
    ["a second block without a known key stays",
      "---\ntitle: x\n---\n---\nauthor: me\n---\nbody", "---\nauthor: me\n---\nbody"],
    ["a block without any key line is no frontmatter", "---\n- a\n- b\n---\nbody", "---\n- a\n- b\n---\nbody"],
    ["prose between rules is no frontmatter", "---\nJust some prose: here\nand more\n---\nbody",
      "---\nJust some prose: here\nand more\n---\nbody"],
    ["a key without space after the colon is no key", "---\nhttp://x\n---\nbody", "---\nhttp://x\n---\nbody"],
    ["an opening line with more than three dashes", "----\nk: v\n---\nbody", "----\nk: v\n---\nbody"],
    ["an unclosed header", "---\nk: v\nbody", "---\nk: v\nbody"],
    ["a header that is the whole note", "---\ntags: []\n---\n", ""],
    ["a tags prefix that is not the key", "---\nk: v\n---\n---\ntagsfoo: 1\n---\nx",
      "---\ntagsfoo: 1\n---\nx"],
  ])("%s", (_name, input, expected) => {
    expect(stripFrontmatter(input)).toBe(expected);
  });

  it("keeps the body's own leading indentation and its text", () => {
    expect(stripFrontmatter("---\nk: v\n---\n\n    code\ntext  ")).toBe("    code\ntext  ");
  });
});

describe("normalizeText", () => {
  it.each([
    ["empty", "", ""],
    ["no final break", "a", "a\n"],
    ["trailing breaks", "a\n\n\n", "a\n"],
    ["only breaks", "\n\n", "\n"],
    ["closed fence", "```js\nx\n```\n\n\n", "```js\nx\n```\n"],
    ["open fence keeps its blank lines", "```\ncode\n\n\n", "```\ncode\n\n\n"],
    ["open fence gains its break", "text\n~~~\ncode", "text\n~~~\ncode\n"],
    ["other fence character does not close", "~~~\n```\n\n", "~~~\n```\n\n"],
    ["indented fence opens", "  ```\nx", "  ```\nx\n"],
    ["two backticks are no fence", "``\nx\n\n", "``\nx\n"],
  ])("%s", (_name, input, expected) => {
    expect(normalizeText(input)).toBe(expected);
  });
});

describe("loading clean-up", () => {
  it.each([
    ["line endings", "a\r\nb\rc", "a\nb\nc"],
  ])("%s", (_name, input, expected) => {
    expect(normalizeLineEndings(input)).toBe(expected);
  });

  it.each([
    ["private-use markers go", "a\uE000b\uE000", "ab"],
    ["nbsp lines become empty", "a\n&nbsp;\n&nbsp; \t\nb", "a\n\n\nb"],
    ["nbsp inside text stays", "a&nbsp;b\n&nbsp;x\n&nbsp;&nbsp;", "a&nbsp;b\n&nbsp;x\n&nbsp;&nbsp;"],
    ["nbsp in a code block stays", "```\n&nbsp;\n```\n&nbsp;", "```\n&nbsp;\n```\n"],
  ])("%s", (_name, input, expected) => {
    expect(cleanLoadedText(input)).toBe(expected);
  });
});

// Applies the hunks and checks them against the texts; returns them.
function checkedDiff(a: string, b: string) {
  const hunks = lineDiff(a, b);
  expect(hunks).not.toBeNull();
  expect(applyEdits(a, hunks!)).toBe(b);
  return hunks!;
}

describe("lineDiff", () => {
  it.each([
    ["equal", "a\nb\n", "a\nb\n", []],
    ["one line changed", "a\nb\nc\n", "a\nX\nc\n", [{ from: 2, to: 4, insert: "X\n" }]],
    ["equal-count run is one hunk per line", "a\nb\nc\nd\n", "a\nB\nC\nd\n",
      [{ from: 2, to: 4, insert: "B\n" }, { from: 4, to: 6, insert: "C\n" }]],
    ["uneven run is one hunk", "a\nb\nc\nd\n", "a\nX\nd\n", [{ from: 2, to: 6, insert: "X\n" }]],
    ["insertion", "a\nc\n", "a\nb\nc\n", [{ from: 2, to: 2, insert: "b\n" }]],
    ["deletion at the end without break", "a\nb", "a\n", [{ from: 2, to: 3, insert: "" }]],
    ["two separate runs", "1\n2\n3\n4\n5\n", "1\nX\n3\nY\nZ\n5\n",
      [{ from: 2, to: 4, insert: "X\n" }, { from: 6, to: 8, insert: "Y\nZ\n" }]],
    ["from empty", "", "a\nb", [{ from: 0, to: 0, insert: "a\nb" }]],
  ])("%s", (_name, a, b, expected) => {
    expect(checkedDiff(a, b)).toEqual(expected);
  });

  it("keeps the longest common lines when lines move", () => {
    const hunks = checkedDiff("x\na\nb\nc\n", "a\nb\nc\nx\n");
    expect(hunks).toEqual([{ from: 0, to: 2, insert: "" }, { from: 8, to: 8, insert: "x\n" }]);
  });

  it("matches a random model of edits", () => {
    let seed = 7;
    const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) % n);
    for (let round = 0; round < 200; round++) {
      const lines = Array.from({ length: random(12) }, () => "abc"[random(3)] + "\n");
      const edited = lines.flatMap((line) =>
        random(4) === 0 ? [] : random(4) === 0 ? [line, "new\n"] : random(5) === 0 ? ["zz\n"] : [line]);
      checkedDiff(lines.join(""), edited.join(""));
    }
  });

  it("refuses more than the allowed line pairs, and answers at the limit", () => {
    const side = Math.sqrt(kMaxLinePairs);  // 2000 differing lines on each side
    const a = Array.from({ length: side }, (_, i) => `a${i}\n`).join("");
    const b = Array.from({ length: side }, (_, i) => `b${i}\n`).join("");
    expect(checkedDiff(a, b)).toHaveLength(side);
    expect(lineDiff(a + "a\n", b + "b\n")).toBeNull();
    // Common lines at either end do not count.
    expect(lineDiff("head\n" + a + "tail\n", "head\n" + b + "tail\n")).not.toBeNull();
  });
});

describe("minimalEdits", () => {
  it.each([
    ["equal texts", "same\n", "same\n", []],
    ["one word in a line", "hello world\nnext\n", "hello brave world\nnext\n",
      [{ from: 6, to: 6, insert: "brave " }]],
    ["per-line hunks narrowed each", "cat\ndog\n", "cut\ndig\n",
      [{ from: 1, to: 2, insert: "u" }, { from: 5, to: 6, insert: "i" }]],
    ["a trailing break added", "a", "a\n", [{ from: 1, to: 1, insert: "\n" }]],
    ["never splits a surrogate pair", "x😀y", "x😃y", [{ from: 1, to: 3, insert: "😃" }]],
  ])("%s", (_name, a, b, expected) => {
    const edits = minimalEdits(a, b);
    expect(edits).toEqual(expected);
    expect(applyEdits(a, edits)).toBe(b);
  });

  it("falls back to one edit between common ends when the diff is refused", () => {
    const many = (p: string) => Array.from({ length: 2001 }, (_, i) => `${p}${i}\n`).join("");
    const a = "start\n" + many("a") + "end\n";
    const b = "start\n" + many("b") + "end\n";
    const edits = minimalEdits(a, b);
    expect(edits).toHaveLength(1);
    expect(edits[0].from).toBe("start\n".length);
    // "a2000\nend\n" and "b2000\nend\n" share "2000\nend\n".
    expect(edits[0].to).toBe(a.length - "2000\nend\n".length);
    expect(applyEdits(a, edits)).toBe(b);
  });
});
