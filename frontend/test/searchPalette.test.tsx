// @vitest-environment happy-dom
// The palette as a component against a fake source: what the footer
// counts, an Enter that waits for the fresh answer, commands, the window
// variant and the copy keys.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SearchPalette, type NoteChoice, type PaletteSource } from "../src/palette/SearchPalette";
import { setBridge } from "../src/shell/backend";
import type { Bridge } from "../src/shell/bridge";
import { setPageEventTarget, uiEvents } from "../src/shell/events";
import type { NoteSummary, SearchHit, SearchResponse } from "../src/shell/records";
import type { ToastRequest } from "../src/shell/toasts";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function note(path: string): NoteSummary {
  const slash = path.lastIndexOf("/");
  return { path, title: path, folder: slash < 0 ? "" : path.slice(0, slash), createdAt: 0,
           modifiedAt: 0, sizeBytes: 0, metadata: null };
}

function response(...paths: string[]): SearchResponse {
  const hits: SearchHit[] = paths.map((path) => ({
    path, title: path, snippet: `about ${path}`, highlights: [[0, 5]], score: 1, modifiedAt: 0,
    summary: null, highlight: null, line: null, lineText: null, paragraph: `Paragraph of ${path}`,
  }));
  return { hits, total: hits.length, facets: {}, warning: null };
}

// Answers held until the test releases them, by query.
function heldSearch() {
  const held = new Map<string, (r: SearchResponse) => void>();
  const searchNotes = (query: string) =>
    new Promise<SearchResponse>((resolve) => held.set(query, resolve));
  const release = async (query: string, answer: SearchResponse) => {
    await act(async () => held.get(query)?.(answer));
  };
  return { searchNotes, release, held };
}

let root: Root;
let host: HTMLElement;
let events: EventTarget;
const chosen: [string, NoteChoice][] = [];
let closed = 0;

function mount(source: Partial<PaletteSource>, variant: "overlay" | "window" = "overlay") {
  const full: PaletteSource = {
    allNotes: [note("Work/Plan.md"), note("Home/Plan.md"), note("Top.md")],
    recentNotes: [],
    searchNotes: async () => response(),
    indexProgress: null,
    colorOfNote: () => "red",
    ...source,
  };
  act(() =>
    root.render(
      <SearchPalette variant={variant} source={full} onSelectNote={(p, c) => chosen.push([p, c])}
                     onClose={() => (closed += 1)} />,
    ),
  );
}

const field = () => host.querySelector<HTMLInputElement>(".palette-input")!;
const texts = (selector: string) => [...host.querySelectorAll(selector)].map((e) => e.textContent);

async function type(text: string) {
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setValue.call(field(), text);
    field().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function press(key: string, init: KeyboardEventInit = {}) {
  await act(async () => {
    field().dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });
}

// Lets the 100 ms wait of the search pass.
const settle = () => act(() => vi.advanceTimersByTimeAsync(100));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  const bridge: Bridge = {
    invoke: async (command) => (command === "list_tags" ? [{ label: "work", count: 3 }] : null),
    invokeBytes: () => Promise.reject("no bytes"),
    listen: async () => () => {},
    builtin: async () => null,
  };
  setBridge(bridge);
  events = new EventTarget();
  setPageEventTarget(events);
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  chosen.length = 0;
  closed = 0;
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.useRealTimers();
});

describe("the search palette", () => {
  it("counts results, not completions, and shows the marks of each snippet", async () => {
    const search = heldSearch();
    mount({ searchNotes: search.searchNotes });
    await type("plan #wo");
    await settle();
    await search.release("plan #wo", response("Work/Plan.md", "Home/Plan.md"));
    expect(texts(".palette-item .pal-title")).toEqual(["#work", "Plan", "Plan"]);
    expect(texts(".pal-count")).toEqual(["3"]);
    expect(texts(".palette-count")).toEqual(["2 results"]);
    expect(texts(".palette-mark")).toEqual(["about", "about"]);
    expect(texts(".palette-chip")).toEqual(["#wo×"]);
    await type("plan");
    await settle();
    await search.release("plan", response("Top.md"));
    expect(texts(".palette-count")).toEqual(["1 result"]);
  });

  it("opens the top note of the new answer when Enter comes before it", async () => {
    const search = heldSearch();
    mount({ searchNotes: search.searchNotes });
    await type("old");
    await settle();
    await search.release("old", response("Top.md"));
    await type("new");
    await press("Enter", { ctrlKey: true });
    expect(chosen).toEqual([]);
    expect(texts(".pal-title")).toEqual(["Top"]);  // the old rows stay meanwhile
    await settle();
    await search.release("new", response("Work/Plan.md", "Top.md"));
    expect(chosen).toEqual([["Work/Plan.md", { newTab: true, line: null, lineText: null }]]);
    expect(closed).toBe(1);
  });

  it("runs a command in the overlay and searches its text in the window", async () => {
    const commands: string[] = [];
    events.addEventListener(uiEvents.command, (e) => commands.push((e as CustomEvent).detail));
    const searched: string[] = [];
    mount({ searchNotes: async (q) => (searched.push(q), response("Top.md")) });
    await type(">new");
    expect(texts(".pal-title")).toEqual(["New note", "New folder"]);
    await press("ArrowDown");
    await press("ArrowDown");
    await press("Enter");
    expect(commands).toEqual(["cmd-new-folder"]);
    expect(closed).toBe(1);

    act(() => root.unmount());
    root = createRoot(host);
    mount({ searchNotes: async (q) => (searched.push(q), response("Top.md")) }, "window");
    await type(">new");
    await settle();
    expect(searched).toEqual([">new"]);
    await press("Enter");
    expect(chosen.map(([path]) => path)).toEqual(["Top.md"]);
    expect(closed).toBe(1);  // the window variant stays open
  });

  it("completes a folder, then removes its chip", async () => {
    mount({});
    await type("f:");
    expect(texts(".palette-heading")).toEqual(["Folders"]);
    expect(texts(".palette-folder .pal-title")).toEqual(["Home", "Work"]);
    await press("ArrowDown");
    await press("Enter");
    expect(field().value).toBe("f:Work ");
    expect(texts(".palette-chip")).toEqual(["in Work×"]);
    await act(async () => host.querySelector<HTMLButtonElement>(".palette-chip__remove")!.click());
    expect(field().value).toBe("");
    expect(texts(".palette-heading")).toEqual(["Recent"]);
  });

  it("copies a link with Ctrl+L and the passage with Ctrl+C", async () => {
    const toasts: string[] = [];
    events.addEventListener(uiEvents.toast, (e) => toasts.push((e as CustomEvent<ToastRequest>).detail.message));
    const written: string[] = [];
    vi.spyOn(navigator.clipboard, "writeText").mockImplementation(async (text) => void written.push(text));
    mount({ searchNotes: async () => response("Work/Plan.md", "Top.md") });
    await type("plan");
    await settle();
    await press("l", { ctrlKey: true });
    await press("ArrowDown");
    await press("c", { ctrlKey: true });
    await press("ArrowDown");  // stops at the last row
    await press("l", { ctrlKey: true, shiftKey: true });  // not a copy key
    expect(written).toEqual(["[[Work/Plan]]", "Paragraph of Top.md"]);
    expect(toasts).toEqual(["Copied a link to the note", "Copied the matching passage"]);
    await press("Escape");
    expect(closed).toBe(1);
  });

  it("reads the note list once per list, never per keystroke", async () => {
    let reads = 0;
    const notes = new Proxy(Array.from({ length: 500 }, (_, i) => note(`F${i % 7}/n${i}.md`)), {
      get(target, key, receiver) {
        if (key === "length" || key === Symbol.iterator) reads += 1;
        return Reflect.get(target, key, receiver);
      },
    });
    mount({ allNotes: notes });
    expect(reads).toBeGreaterThan(0);
    const afterOpening = reads;
    for (const text of ["f", "f:", "f:F", "f:F3", "t:", "n", "n4"]) await type(text);
    expect(texts(".palette-heading")).toEqual([]);
    expect(reads).toBe(afterOpening);
    act(() => root.unmount());
    root = createRoot(host);
    mount({ allNotes: notes });  // a second opening on the same list
    expect(reads).toBe(afterOpening);
  });
});
