// The tabs against a fake back end: opening, failing to open, closing
// without losing typing, and the history.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TabsController, type TabsPorts } from "../src/app/tabsController";
import { setBridge } from "../src/shell/backend";
import { absentBridge } from "../src/shell/bridge";
import { setPageEventTarget, uiEvents } from "../src/shell/events";
import type { Note } from "../src/shell/records";
import type { ToastRequest } from "../src/shell/toasts";

function note(path: string): Note {
  return {
    path, title: path, folder: "", createdAt: 0, modifiedAt: 0, sizeBytes: 0, metadata: null,
    content: "", markdownContent: "", hash: "1",
  };
}

let toasts: ToastRequest[];
let clock: number;
let flushFails: unknown;
let recent: readonly string[];
let discarded: string[];

function tabsOver(existing: string[]): TabsController {
  setBridge({
    invoke: async (command, args) => {
      if (command !== "read_note") return null;
      const path = args.path as string;
      if (!existing.includes(path)) throw { code: "NOTE_NOT_FOUND", message: "gone" };
      return note(path);
    },
    invokeBytes: () => Promise.reject("no"),
    listen: () => Promise.reject("no"),
    builtin: () => Promise.reject("no"),
  });
  const ports: TabsPorts = {
    vaultPath: () => "/v",
    recentNotes: () => recent,
    setRecentNotes: (notes) => (recent = notes),
    flushAllPendingSaves: async () => {},
    flushPendingSave: async () => {
      if (flushFails) throw flushFails;
    },
    discardPendingSave: (path) => void discarded.push(path),
    refreshAfterAdopt: () => {},
    now: () => clock,
  };
  return new TabsController(ports);
}

beforeEach(() => {
  toasts = [];
  clock = 1_000_000;
  flushFails = null;
  recent = [];
  discarded = [];
  const page = new EventTarget();
  page.addEventListener(uiEvents.toast, (e) => toasts.push((e as CustomEvent).detail));
  setPageEventTarget(page);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  setBridge(absentBridge());
  vi.restoreAllMocks();
});

const paths = (tabs: TabsController) => tabs.snapshot().tabs.map((t) => t.path);

describe("opening notes", () => {
  it("selects a note already open instead of opening it twice, in both modes", async () => {
    const tabs = tabsOver(["a.md", "b.md"]);
    await tabs.openNoteInNewTab("a.md");
    await tabs.openNoteInNewTab("b.md");
    await tabs.openNoteInNewTab("a.md");
    expect(paths(tabs)).toEqual(["a.md", "b.md"]);
    expect(tabs.activeTab()?.path).toBe("a.md");
    await tabs.openNoteInActiveTab("b.md");
    expect(paths(tabs)).toEqual(["a.md", "b.md"]);
    expect(tabs.currentNote()?.path).toBe("b.md");
  });

  it("leaves no empty tab behind, or gives the active tab its note back, when a read fails", async () => {
    const tabs = tabsOver(["a.md"]);
    await tabs.openNoteInNewTab("gone.md");
    expect(paths(tabs)).toEqual([]);
    await tabs.openNoteInNewTab("a.md");
    const docId = tabs.activeTab()!.docId;
    await tabs.openNoteInActiveTab("gone.md");
    expect(tabs.activeTab()).toMatchObject({ path: "a.md", docId });
    expect(toasts.map((t) => t.message)).toEqual(["Note not found: gone.md", "Note not found: gone.md"]);
  });

  it("goes back and forward through visits, and never lists AGENTS.md as recent", async () => {
    const tabs = tabsOver(["one.md", "two.md", "three.md", "four.md", "AGENTS.md"]);
    await tabs.openNoteInNewTab("one.md");
    await tabs.openNoteInActiveTab("two.md");
    await tabs.openNoteInActiveTab("three.md");
    await tabs.goBack();
    expect(tabs.currentNote()?.path).toBe("two.md");
    await tabs.openNoteInActiveTab("four.md");
    expect(tabs.snapshot().history.entries).toEqual(["one.md", "two.md", "four.md"]);
    await tabs.openNoteInActiveTab("AGENTS.md");
    expect(tabs.snapshot().history.entries.at(-1)).toBe("AGENTS.md");
    expect(recent).toEqual(["four.md", "two.md", "three.md", "one.md"]);
  });

  it("asks every tab showing the note to reveal the line", async () => {
    const tabs = tabsOver(["a.md"]);
    await tabs.openNoteAtLine("a.md", 12, "- [ ] call", true);
    expect(tabs.activeTab()?.reveal).toEqual({ line: 12, text: "- [ ] call", nonce: clock });
  });
});

describe("closing a tab whose typing cannot be saved", () => {
  it.each([
    [10_000, []],                    // a second click within 30 s closes it
    [40_000, ["b.md"]],              // later, it only explains again
  ])("second click %i ms after the first", async (gap, left) => {
    const tabs = tabsOver(["a.md", "b.md"]);
    await tabs.openNoteInNewTab("b.md");
    flushFails = new Error("disk full");
    const id = tabs.activeTab()!.id;
    await tabs.closeTab(id);
    expect(paths(tabs)).toEqual(["b.md"]);
    expect(toasts.at(-1)).toMatchObject({
      message: '"b" couldn\'t be saved, so its tab stayed open. Velmo keeps trying; close it again to discard your changes.',
      kind: "error",
      persistent: true,
      action: { label: "Close without saving" },
    });
    clock += gap;
    await tabs.closeTab(id);
    expect(paths(tabs)).toEqual(left);
    expect(discarded).toEqual(left.length === 0 ? ["b.md"] : []);
  });

  it("offers to save the typing of a vanished note as a new one", async () => {
    const tabs = tabsOver(["a.md"]);
    await tabs.openNoteInNewTab("a.md");
    const saveAsNew = vi.fn(async () => {});
    flushFails = { kind: "unsaved-gone", saveAsNew };
    await tabs.closeActiveTab();
    expect(toasts.at(-1)).toMatchObject({ kind: "warn", action: { label: "Save as new note" } });
    expect(toasts.at(-1)?.message).toMatch(/^"a" was moved or deleted outside Velmo/);
  });

  it("activates the right neighbour of a closed middle tab", async () => {
    const tabs = tabsOver(["a.md", "b.md", "c.md"]);
    for (const p of ["a.md", "b.md", "c.md"]) await tabs.openNoteInNewTab(p);
    tabs.selectTabAt(2);
    await tabs.closeActiveTab();
    expect(tabs.activeTab()?.path).toBe("c.md");
  });
});
