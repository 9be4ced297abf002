import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { paletteCommandIds } from "../src/app/actions";
import { paletteCommands } from "../src/palette/commands";
import {
  dateSuggestions,
  dateWords,
  folderCandidates,
  folderSuggestions,
  tagCandidates,
  tagSuggestions,
} from "../src/palette/completions";
import { plainTextWithRanges, snippetParts, type Range } from "../src/palette/plainText";
import {
  appendToken,
  completionContext,
  insertCompletion,
  parseChips,
  queryMode,
  removeChip,
  type CompletionContext,
} from "../src/palette/query";
import { countText, displayNames, noteIndex, resultRows, wikiLink } from "../src/palette/rows";
import { SearchScheduler, searchErrorText, type SearchState } from "../src/palette/search";
import type { NoteSummary, SearchHit, SearchResponse } from "../src/shell/records";

function note(path: string, modifiedAt = 0, title = ""): NoteSummary {
  const slash = path.lastIndexOf("/");
  return {
    path,
    title: title || path.slice(slash + 1).replace(/\.md$/, ""),
    folder: slash < 0 ? "" : path.slice(0, slash),
    createdAt: 0,
    modifiedAt,
    sizeBytes: 0,
    metadata: null,
  };
}

function hit(path: string, fields: Partial<SearchHit> = {}): SearchHit {
  return {
    path, title: "", snippet: "", highlights: [], score: 2, modifiedAt: 0, summary: null,
    highlight: null, line: null, lineText: null, paragraph: null, ...fields,
  };
}

const kNotes = [
  note("Projects/Alpha/Plan.md", 5),
  note("Projects/Report.md", 9),
  note("Work/Plan.md", 1),
  note("My Folder/Café notes.md", 3),
  note(".hidden/x.md", 2),
  note("Archive/2020/old.md", 4),
  note("Inbox/2024-03-01-101500.md", 7, "Groceries"),
  note("Top.md", 8),
];
const kIndex = noteIndex(kNotes);

describe("query modes", () => {
  it.each([
    ["t:", "overlay", "title", "", null],
    ["t:report", "overlay", "title", "report", "t:report"],
    ["t:  report ", "window", "title", "report", "t:report"],
    ["f:", "overlay", "folder", "", null],
    ["f: Projects", "overlay", "folder", "Projects", "path:Projects"],
    [">new", "overlay", "command", "new", null],
    [">new", "window", "all", ">new", ">new"],
    [" t:x", "overlay", "all", "t:x", "t:x"],  // no leading blanks before a prefix
    ["T:x", "overlay", "all", "T:x", "T:x"],   // prefixes are case-sensitive
    ["   ", "overlay", "all", "", null],
  ] as const)("%j in the %s → %s %j sends %j", (text, variant, mode, searched, sent) => {
    expect(queryMode(text, variant)).toEqual({ mode, searched, backendQuery: sent });
  });
});

describe("filter chips", () => {
  const chips = (text: string) => parseChips(text).map((c) => [c.kind, c.label, c.start, c.end]);
  it.each([
    ["since:last week #work", [["date", "Since last week", 0, 15], ["tag", "#work", 16, 21]]],
    ["t:report", [["title", "Titles only", 0, 2]]],
    ["t:#work x", [["title", "Titles only", 0, 2], ["tag", "#work", 2, 7]]],
    ["t: tag:plans", [["title", "Titles only", 0, 2], ["tag", "#plans", 3, 12]]],
    ["f: Projects x", [["folder", "Projects", 0, 11]]],
    ['f:"My Folder" y', [["folder", "My Folder", 0, 13]]],
    ['f: "My Folder', [["folder", "My Folder", 0, 13]]],
    ["f: ", []],
    ["a path:/Projects/Alpha/ b", [["folder", "Projects/Alpha", 2, 23]]],
    ['path:"My Folder" x', [["folder", "My Folder", 0, 16]]],
    ["IN:last-month", [["date", "In last month", 0, 13]]],
    ["before:THIS Year #", [["date", "Before THIS Year", 0, 16]]],
    ["since:last x", [["date", "Since last", 0, 10]]],
    ["since: ##tag ## path:/", [["tag", "#tag", 7, 12]]],
    [">new #x", [["tag", "#x", 5, 7]]],  // ordinary text in the window variant
  ])("%j", (text, expected) => {
    expect(chips(text)).toEqual(expected);
  });

  it.each([
    ["since:last week #work", 1, "since:last week "],
    ["since:last week #work", 0, "#work"],
    ["t: report", 0, "report"],
    ["a  #x  b", 0, "a b"],
  ])("removing chip %i of %j leaves %j", (text, at, left) => {
    expect(removeChip(text, parseChips(text)[at])).toBe(left);
  });
});

describe("completion contexts", () => {
  it.each<[string, CompletionContext | null]>([
    ["since:", { of: "date", partial: "", offset: 6 }],
    ["x before:La", { of: "date", partial: "la", offset: 9 }],
    ["In:Last  We", { of: "date", partial: "last we", offset: 3 }],
    ["t:since:y", { of: "date", partial: "y", offset: 8 }],
    ["begin:y", null],
    ["f:", { of: "folder", partial: "", offset: 2 }],
    ["f: ", { of: "folder", partial: "", offset: 3 }],
    ["f: Pro", { of: "folder", partial: "pro", offset: 3 }],
    ['x path:"My Fo', { of: "folder", partial: "my fo", offset: 7 }],
    ['path:"My Folder" ', null],
    ["f: Projects ", null],
    ["#", { of: "tag", partial: "", offset: 1 }],
    ["a tag:Wo", { of: "tag", partial: "wo", offset: 6 }],
    ["t:#wo", { of: "tag", partial: "wo", offset: 3 }],
    ["a#wo", null],
    ["#work ", null],
  ])("%j", (text, expected) => {
    expect(completionContext(text, queryMode(text, "overlay").mode)).toEqual(expected);
  });

  it("offers none for commands", () => {
    expect(completionContext(">#x", "command")).toBeNull();
  });
});

describe("completion lists", () => {
  it("offers every folder above a note, without hidden ones and the Archive, in locale order", () => {
    expect(kIndex.folders.map((f) => f.path)).toEqual([
      "Inbox", "My Folder", "Projects", "Projects/Alpha", "Work",
    ]);
    expect(folderCandidates([note(".archive/a.md"), note("a/.b/c.md"), note("a/b.md")]).map((f) => f.path))
      .toEqual(["a"]);
  });

  it("keeps all folders for an empty partial, six for a typed one, quoting blanks", () => {
    const many = folderCandidates(Array.from({ length: 9 }, (_, i) => note(`P${i}/n.md`)));
    const context = (partial: string): CompletionContext => ({ of: "folder", partial, offset: 3 });
    expect(folderSuggestions(many, context(""))).toHaveLength(9);
    expect(folderSuggestions(many, context("p"))).toHaveLength(6);
    expect(folderSuggestions(kIndex.folders, context("my"))).toEqual([
      { of: "folder", label: "My Folder", insert: '"My Folder"', offset: 3, count: null },
    ]);
    // The partial itself is not offered again; accents and case fold.
    expect(folderSuggestions(kIndex.folders, context("projects")).map((s) => s.label))
      .toEqual(["Projects/Alpha"]);
    const accented = folderCandidates([note("Café/x.md")]);
    expect(folderSuggestions(accented, context("cafe/")).map((s) => s.label)).toEqual([]);
    expect(folderSuggestions(accented, context("caf")).map((s) => s.label)).toEqual(["Café"]);
  });

  it("offers tags with their counts, label inserted", () => {
    const tags = tagCandidates([
      { label: "Work", count: 4 }, { label: "workshop", count: 2 }, { label: "Éte", count: 1 },
    ]);
    const context = (partial: string): CompletionContext => ({ of: "tag", partial, offset: 1 });
    expect(tagSuggestions(tags, context("wor"))).toEqual([
      { of: "tag", label: "#Work", insert: "Work", offset: 1, count: 4 },
      { of: "tag", label: "#workshop", insert: "workshop", offset: 1, count: 2 },
    ]);
    expect(tagSuggestions(tags, context("work")).map((s) => s.insert)).toEqual(["workshop"]);
    expect(tagSuggestions(tags, context("et")).map((s) => s.insert)).toEqual(["Éte"]);
  });

  describe("on a fixed clock", () => {
    beforeEach(() => {
      vi.useFakeTimers();
      vi.setSystemTime(new Date(2026, 1, 3, 0, 30));  // local time, whatever the zone
    });
    afterEach(() => vi.useRealTimers());

    it("lists the date words with the last three months and two years", () => {
      expect(dateWords(new Date())).toEqual([
        "today", "yesterday", "this week", "last week", "this month", "last month",
        "February", "January", "December", "2026", "2025",
      ]);
    });

    it.each([
      ["", 11],
      ["last", 2],
      ["last ", 2],
      ["last week", 0],
      ["t", 3],
      ["20", 2],
      ["dec", 1],
    ])("%j keeps %i words", (partial, count) => {
      expect(dateSuggestions(new Date(), { of: "date", partial, offset: 0 })).toHaveLength(count);
    });
  });

  it("inserts a completion with one blank after it, dropping the rest", () => {
    expect(insertCompletion("x f:Pro", 4, "Projects")).toBe("x f:Projects ");
    expect(insertCompletion('f: "My F', 3, '"My Folder"')).toBe('f: "My Folder" ');
  });

  it.each([
    ["", "#", "#"],
    ["work  ", "#", "work #"],
    [">new", "since:", "since:"],
    ["t: x", "since:", "t: x since:"],
  ])("appending to %j the token %j gives %j", (text, token, result) => {
    expect(appendToken(text, token)).toBe(result);
  });
});

describe("plainTextWithRanges", () => {
  it.each<[string, Range[], string, Range[]]>([
    ["plain words", [[0, 5]], "plain words", [[0, 5]]],
    ["## Heading\nbody", [[3, 10]], "Heading · body", [[0, 7]]],
    ["> quoted **bold** text", [[11, 15]], "quoted bold text", [[7, 11]]],
    ["- [ ] task one\n- [x] done", [[6, 10]], "task one · done", [[0, 4]]],
    ["* bullet\n12. numbered", [[13, 21]], "bullet · numbered", [[9, 17]]],
    ["see [[Plan]] and [the site](https://x.org) now", [[6, 10], [18, 26]],
      "see Plan and the site now", [[4, 8], [13, 21]]],
    ["`code` and ==mark==", [[1, 5], [13, 17]], "code and mark", [[0, 4], [9, 13]]],
    ["one  \n \n\t two\n", [[10, 13]], "one · two", [[6, 9]]],
    ["\n\nlead", [[2, 6]], "lead", [[0, 4]]],
    ["end\n**", [[0, 3]], "end", [[0, 3]]],          // no separator left at the end
    ["a\nb", [[0, 1], [2, 3]], "a · b", [[0, 1], [4, 5]]],  // a mark ending at a break keeps it out
    ["**", [[0, 2]], "", []],                        // ranges left empty go
    ["x\n# y", [[0, 99]], "x · y", [[0, 5]]],        // ends held to the text
  ])("%j", (text, ranges, out, moved) => {
    expect(plainTextWithRanges(text, ranges)).toEqual({ text: out, ranges: moved });
  });

  it("moves many ranges over many spans in one pass", () => {
    const text = "**a** ".repeat(20_000);
    const ranges: Range[] = Array.from({ length: 20_000 }, (_, i) => [i * 6 + 2, i * 6 + 3]);
    const result = plainTextWithRanges(text, ranges);
    expect(result.ranges[19_999]).toEqual([19_999 * 2, 19_999 * 2 + 1]);
    expect(result.text.slice(...result.ranges[12_345])).toBe("a");
  });
});

describe("snippet window", () => {
  const shown = (text: string, ranges: Range[]) =>
    snippetParts(text, ranges).map((p) => (p.mark ? `[${p.text}]` : p.text)).join("");

  it("shows 30 characters before the first highlight and at most 90 after it", () => {
    const text = "a".repeat(100) + "HIT" + "b".repeat(200);
    expect(shown(text, [[100, 103]])).toBe("…" + "a".repeat(30) + "[HIT]" + "b".repeat(90) + "…");
  });

  it.each<[string, Range[], string]>([
    ["no marks here", [], "no marks here"],
    ["short HIT text", [[6, 9]], "short [HIT] text"],
    ["x HIT y HIT z", [[8, 11], [2, 5]], "x [HIT] y [HIT] z"],        // sorted first
    ["aa bb cc", [[0, 5], [3, 8]], "[aa bb] cc"],                      // overlapping skipped
    ["head " + "m".repeat(120) + " far", [[0, 4], [126, 129]], "[head] " + "m".repeat(89) + "…"],
    ["😀".repeat(20) + "HIT", [[40, 43]], "…" + "😀".repeat(15) + "[HIT]"],  // no half characters
  ])("%j", (text, ranges, expected) => {
    expect(shown(text, ranges)).toBe(expected);
  });
});

describe("rows", () => {
  const rows = (text: string, variant: "overlay" | "window" = "overlay",
                recentNotes: string[] = [], response: SearchResponse | null = null) =>
    resultRows({ query: queryMode(text, variant), index: kIndex, recentNotes, response });

  it("lists the recent notes still present for an empty search, else the 10 newest", () => {
    expect(rows("t:", "overlay", ["Gone.md", "Work/Plan.md", "Top.md"]).map((r) => "path" in r && r.path))
      .toEqual(["Work/Plan.md", "Top.md"]);
    const newest = rows("", "overlay", ["Gone.md"]);
    expect(newest.map((r) => "path" in r && r.path).slice(0, 3))
      .toEqual(["Projects/Report.md", "Top.md", "Inbox/2024-03-01-101500.md"]);
    expect(newest.every((r) => r.kind === "note" && r.score === 1 && r.snippet === null)).toBe(true);
    const many = noteIndex(Array.from({ length: 14 }, (_, i) => note(`n${i}.md`, i)));
    expect(resultRows({ query: queryMode("", "window"), index: many, recentNotes: [], response: null }))
      .toHaveLength(10);
  });

  it("lists no rows for an empty folder search", () => {
    expect(rows("f:")).toEqual([]);
  });

  it("lists the matching commands in table order in the overlay only", () => {
    expect(rows(">new").map((r) => r.kind === "command" && r.title)).toEqual(["New note", "New folder"]);
    expect(rows(">")).toHaveLength(17);
    expect(rows(">new", "window")).toEqual([]);  // searched as text: no answer yet
  });

  it("names every command the action table runs", () => {
    expect(paletteCommands.map((c) => c.id)).toEqual(paletteCommandIds);
  });

  it("turns hits into rows with their folder, snippet and copy text", () => {
    const response: SearchResponse = {
      hits: [
        hit("Work/Plan.md", { title: "Plan", snippet: "## Goal\nship **it**", highlights: [[15, 17]],
                              line: 3, lineText: "ship **it**", paragraph: "ship it" }),
        hit("Top.md", { folder: "root", summary: "A **short** summary", snippet: "x", highlights: [[0, 1]] }),
        hit("Inbox/2024-03-01-101500.md", { title: " Groceries ", highlight: "milk\neggs" }),
      ],
      total: 3, facets: {}, warning: null,
    };
    const [plan, top, groceries] = rows("plan", "overlay", [], response);
    expect(plan).toMatchObject({
      title: "Plan", name: null, folder: "Work", distilled: false, line: 3, lineText: "ship **it**",
      copyText: "ship it", snippet: { text: "Goal · ship it", ranges: [[12, 14]] },
    });
    expect(top).toMatchObject({
      folder: "root", distilled: true, copyText: "A **short** summary",
      snippet: { text: "A short summary", ranges: [] },
    });
    expect(groceries).toMatchObject({
      title: "2024-03-01-101500", name: "Groceries", folder: "Inbox", copyText: null,
      snippet: { text: "milk · eggs" },
    });
  });

  it.each([
    ["Inbox/2024-03-01-101500.md", "Groceries", "2024-03-01-101500", "Groceries"],
    ["Inbox/2024-03-01-101500-2.md", "Trip", "2024-03-01-101500-2", "Trip"],
    ["Inbox/2024-03-01-101500.md", "Untitled", "2024-03-01-101500", null],
    ["Inbox/2024-03-01-101500.md", "2024-03-01-101500", "2024-03-01-101500", null],
    ["Inbox/2024-03-01-1015.md", "Groceries", "2024-03-01-1015", null],
    ["Work/Plan.MD", "Other", "Plan", null],
    [".md", "", "Untitled", null],
  ])("%j titled %j shows %j with %j", (path, title, shown, name) => {
    expect(displayNames(path, title)).toEqual({ title: shown, name });
  });

  it.each([
    ["Work/Plan.md", "[[Work/Plan]]"],          // a namesake in Projects/Alpha
    ["Projects/Report.md", "[[Report]]"],
    ["Top.md", "[[Top]]"],
  ])("links %j as %j", (path, link) => {
    expect(wikiLink(path, kIndex)).toBe(link);
  });

  it("roots the link of a top-level note that has a namesake", () => {
    const index = noteIndex([note("Plan.md"), note("Work/plan.md")]);
    expect(wikiLink("Plan.md", index)).toBe("[[/Plan]]");
    expect(wikiLink("Work/plan.md", index)).toBe("[[Work/plan]]");
  });

  it.each([
    [0, "result", "0 results"],
    [1, "result", "1 result"],
    [2, "result", "2 results"],
    [1, "command", "1 command"],
  ])("counts %i %s as %j", (n, noun, text) => {
    expect(countText(n, noun)).toBe(text);
  });
});

describe("searching", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const answer = (query: string): SearchResponse => ({ hits: [hit(`${query}.md`)], total: 1, facets: {}, warning: null });

  function scheduler(search: (q: string) => Promise<SearchResponse>) {
    const states: SearchState[] = [];
    const calls: string[] = [];
    const s = new SearchScheduler((q) => {
      calls.push(q);
      return search(q);
    }, (state) => states.push(state));
    return { s, states, calls };
  }

  it("sends only the query that stood still for 100 ms", async () => {
    const { s, states, calls } = scheduler(async (q) => answer(q));
    s.request("a");
    await vi.advanceTimersByTimeAsync(99);
    s.request("ab");
    await vi.advanceTimersByTimeAsync(99);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual(["ab"]);
    expect(states).toEqual([{ response: answer("ab"), error: null, resolved: "ab" }]);
    s.request(null);
    await vi.advanceTimersByTimeAsync(100);
    expect(states.at(-1)).toEqual({ response: null, error: null, resolved: null });
  });

  it("drops an answer that arrives after the query changed", async () => {
    const waiting: ((r: SearchResponse) => void)[] = [];
    const { s, states, calls } = scheduler((q) => new Promise((resolve) => waiting.push(() => resolve(answer(q)))));
    s.request("old");
    await vi.advanceTimersByTimeAsync(100);
    s.request("new");
    waiting[0](answer("old"));
    await vi.advanceTimersByTimeAsync(100);
    waiting[1](answer("new"));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["old", "new"]);
    expect(states.map((state) => state.resolved)).toEqual(["new"]);
  });

  it("stores a failure as the error of its query", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { s, states } = scheduler(async () => {
      throw { code: "GENERIC_ERROR", message: "Generic error: index closed " };
    });
    s.request("x");
    await vi.advanceTimersByTimeAsync(100);
    expect(states).toEqual([{ response: null, error: "Search failed: index closed", resolved: "x" }]);
  });

  it("asks again after a stop, and never answers into a stopped palette", async () => {
    const { s, states, calls } = scheduler(async (q) => answer(q));
    s.request("x");
    s.stop();
    await vi.advanceTimersByTimeAsync(200);
    expect(calls).toEqual([]);
    s.request("x");
    await vi.advanceTimersByTimeAsync(100);
    expect(calls).toEqual(["x"]);
    expect(states).toHaveLength(1);
  });

  it.each([
    ["Generic error: disk gone", "Search failed: disk gone"],
    [{ message: "  " }, "Search failed."],
    [new Error("boom"), "Search failed: boom"],
    [42, "Search failed."],
  ])("words the failure %j as %j", (failure, text) => {
    expect(searchErrorText(failure)).toBe(text);
  });
});
