import { describe, expect, it } from "vitest";
import {
  canGoBack,
  canGoForward,
  dropGap,
  emptyHistory,
  neighbourTab,
  pushHistory,
  reorderedTabs,
  stepHistory,
  tabLabel,
  withRecentNote,
  withoutTab,
  withoutTabsMatching,
  type Tab,
  type TabState,
} from "../src/app/tabModel";
import { naturalWidth, scrollToShow } from "../src/ui/tabStripLayout";

const tab = (id: string): Tab => ({ id, path: `${id}.md`, note: null, docId: id });
const state = (ids: string[], active: string | null): TabState => ({
  tabs: ids.map(tab),
  activeTabId: active,
});
const ids = (s: TabState) => s.tabs.map((t) => t.id).join("");

describe("reordering", () => {
  it.each([
    [2, 5, "abdec"],  // the third onto the right half of the fifth: to the end
    [2, 3, "abcde"],  // onto the left half of the fourth: no change
    [2, 2, "abcde"],
    [4, 0, "eabcd"],
    [0, 2, "bacde"],
    [-1, 2, "abcde"],
    [5, 0, "abcde"],
    [0, 6, "abcde"],
  ])("from %i into gap %i → %s", (from, to, order) => {
    expect(reorderedTabs([..."abcde"], from, to).join("")).toBe(order);
  });

  it("drops before a tab left of its middle and after it otherwise", () => {
    expect(dropGap(4, 449, 400, 100)).toBe(4);
    expect(dropGap(4, 450, 400, 100)).toBe(5);
  });
});

describe("closing tabs", () => {
  it("hands the active tab on to its right, else its left", () => {
    expect(withoutTab(state(["a", "b", "c"], "b"), "b").activeTabId).toBe("c");
    expect(withoutTab(state(["a", "b", "c"], "c"), "c").activeTabId).toBe("b");
    expect(withoutTab(state(["a"], "a"), "a")).toEqual({ tabs: [], activeTabId: null });
    expect(withoutTab(state(["a", "b"], "a"), "b").activeTabId).toBe("a");
  });

  it("hands over to the tab now at the active one's index when several go", () => {
    const s = state(["a", "b", "c", "d", "e"], "c");
    const gone = withoutTabsMatching(s, (t) => t.id === "b" || t.id === "c");
    expect([ids(gone), gone.activeTabId]).toEqual(["ade", "e"]);
    const tail = withoutTabsMatching(state(["a", "b", "c"], "c"), (t) => t.id !== "a");
    expect([ids(tail), tail.activeTabId]).toEqual(["a", "a"]);
  });

  it("steps to the next and previous tab, wrapping", () => {
    expect(neighbourTab(state(["a", "b", "c"], "c"), 1)).toBe("a");
    expect(neighbourTab(state(["a", "b", "c"], "a"), -1)).toBe("c");
    expect(neighbourTab(state(["a", "b"], null), 1)).toBe("b");
    expect(neighbourTab(state(["a"], "a"), 1)).toBeNull();
  });
});

describe("history and recent notes", () => {
  it("goes back and drops the forward entries on a new visit", () => {
    let h = ["one", "two", "three"].reduce(pushHistory, emptyHistory);
    h = pushHistory(h, "three");
    expect(h.entries).toEqual(["one", "two", "three"]);
    const back = stepHistory(h, -1)!;
    expect(back.path).toBe("two");
    expect([canGoBack(back.history), canGoForward(back.history)]).toEqual([true, true]);
    const branched = pushHistory(back.history, "four");
    expect(branched.entries).toEqual(["one", "two", "four"]);
    expect(canGoForward(branched)).toBe(false);
    expect(stepHistory(emptyHistory, -1)).toBeNull();
  });

  it("keeps ten recent notes, never the agent instructions", () => {
    const ten = Array.from({ length: 10 }, (_, i) => `n${i}.md`);
    expect(withRecentNote(ten, "AGENTS.md")).toBe(ten);
    expect(withRecentNote(ten, "n4.md")[0]).toBe("n4.md");
    expect(withRecentNote(ten, "new.md")).toEqual(["new.md", ...ten.slice(0, 9)]);
  });

  it("labels a tab by its file name", () => {
    expect(tabLabel("Work/Plan.md")).toBe("Plan");
    expect(tabLabel("Work/.md")).toBe("Untitled");
    expect(tabLabel("notes.txt")).toBe("notes.txt");
  });
});

describe("the strip's layout", () => {
  it.each([
    [300, 200, 380, 340, "scrolled left to its start"],
    [300, 200, 560, 620, "scrolled right to its end"],
    [300, 200, 320, 480, "already whole"],
  ])("slot at %i of a 200 px view from %i", (scroll, width, left, right) => {
    const expected = left < scroll ? left : right > scroll + width ? right - width : scroll;
    expect(scrollToShow(scroll, width, left, right)).toBe(expected);
  });

  it("rounds the natural width up and keeps a pixel to spare", () => {
    expect(naturalWidth(120, 80.2, 140.5)).toBe(182);
  });
});
