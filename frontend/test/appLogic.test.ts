import { describe, expect, it } from "vitest";
import { detectOutsideMoves, outsideMoveText } from "../src/app/outsideMoves";
import {
  readRecentNotes,
  readRecentVaults,
  withRecentFirst,
  type StorageLike,
} from "../src/app/storage";
import { ConflictTracker, conflictToastText, findConflictPairs } from "../src/app/syncConflicts";
import { parseThemePreference, toggledPreference } from "../src/app/theme";
import { vaultPromptBody } from "../src/app/vaultPromptText";
import { acceleratorSymbols, commandAlone, modifiers } from "../src/app/keys";

function memoryStorage(items: Record<string, string>): StorageLike {
  const map = new Map(Object.entries(items));
  return {
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => void map.set(key, value),
    removeItem: (key) => void map.delete(key),
  };
}

describe("sync-conflict pairs", () => {
  const source = "Work/Plan.md";
  it.each([
    ["Work/Plan (conflicted copy).md", true],
    ["Work/Plan (Ann's conflicted copy 2024-03-01).md", true],
    ["Work/Plan (Ann’s conflicted copy 2024-03-01 (2)).md", true],
    ["Work/plan (CONFLICTED COPY).md", false],  // the source is "plan.md", absent
    ["Work/Plan (Conflicted Copy).md", true],  // letter case ignored
    ["Work/Plan (conflicted copy from laptop).md", true],
    ["Work/Plan.sync-conflict-20240301-101500-ABCDEF1.md", true],
    ["Work/Plan.sync-conflict-20240301-101500-abcdef1.md", false],
    ["Work/Plan (conflict 2024-03-01 1015).md", true],
    ["Other/Plan (conflicted copy).md", false],  // source must be in the same folder
    ["Work/Plan copy.md", false],
  ])("%s → pair %s", (copy, paired) => {
    const pairs = findConflictPairs([source, copy]);
    expect(pairs).toEqual(paired ? [{ source, copy }] : []);
  });

  it("announces a pair once per vault and never a copy of its own", () => {
    const tracker = new ConflictTracker();
    const paths = ["a.md", "a (conflicted copy).md", "b.md", "b (conflict 2024-01-02 0304).md"];
    tracker.addOwnCopy("b (conflict 2024-01-02 0304).md");
    const first = tracker.takeNew(paths);
    expect(first).toEqual([{ source: "a.md", copy: "a (conflicted copy).md" }]);
    expect(conflictToastText(first)).toBe(
      'Sync conflict: "a" has a second version from another device',
    );
    expect(tracker.takeNew(paths)).toEqual([]);
    tracker.reset();
    expect(tracker.takeNew(paths)).toHaveLength(2);
    expect(conflictToastText(findConflictPairs(paths))).toBe("2 notes have sync conflicts");
  });
});

describe("recent lists in storage", () => {
  it("reads only arrays of texts, capped at ten", () => {
    const eleven = JSON.stringify(Array.from({ length: 11 }, (_, i) => `/v${i}`));
    expect(readRecentVaults(memoryStorage({ recentVaults: eleven }))).toHaveLength(10);
    expect(readRecentVaults(memoryStorage({ recentVaults: '{"a":1}' }))).toEqual([]);
    expect(readRecentVaults(memoryStorage({ recentVaults: "not json" }))).toEqual([]);
    expect(readRecentVaults(memoryStorage({ recentVaults: '["/a", 3, null, "/b"]' }))).toEqual([
      "/a",
      "/b",
    ]);
  });

  it("moves a reopened vault to the front and drops the oldest past ten", () => {
    const ten = Array.from({ length: 10 }, (_, i) => `/v${i}`);
    expect(withRecentFirst(ten, "/v5")).toEqual(["/v5", ...ten.filter((p) => p !== "/v5")]);
    const eleventh = withRecentFirst(ten, "/new");
    expect(eleventh).toHaveLength(10);
    expect(eleventh[0]).toBe("/new");
    expect(eleventh).not.toContain("/v9");
  });

  it("reads legacy archive paths under Archive", () => {
    const stored = JSON.stringify([".archive/old.md", ".archive", ".archived.md", 7, "a.md"]);
    const storage = memoryStorage({ "recentNotes:/vault": stored });
    expect(readRecentNotes("/vault", storage)).toEqual([
      "Archive/old.md",
      "Archive",
      ".archived.md",
      "a.md",
    ]);
  });
});

describe("notes moved outside the program", () => {
  const notFound = { code: "NOTE_NOT_FOUND", message: "gone" };
  function reader(hashes: Record<string, string>) {
    return async (path: string) => {
      if (path in hashes) return hashes[path];
      throw notFound;
    };
  }

  it("follows the watcher's moved pairs for open tabs", async () => {
    const result = await detectOutsideMoves(
      [{ path: "a/x.md", hash: "1" }],
      ["a/x.md", "a/y.md"],
      [{ from: "a/x.md", to: "a/y.md" }, { from: "b/z.md", to: "b/w.md" }],
      reader({}),
    );
    expect([...result.renames]).toEqual([["a/x.md", "a/y.md"]]);
    expect([...result.handled].sort()).toEqual(["a/x.md", "a/y.md"]);
    expect(outsideMoveText(result.renames)).toBe("x was renamed to y outside Velmo");
  });

  it("matches a vanished note by hash with exactly one newcomer", async () => {
    const tabs = [
      { path: "one.md", hash: "h1" },
      { path: "two.md", hash: "h2" },
    ];
    const changed = ["one.md", "two.md", "Archive/one.md", "Other/unrelated.md"];
    const result = await detectOutsideMoves(
      tabs,
      changed,
      [],
      reader({ "Archive/one.md": "h1", "Other/unrelated.md": "h9" }),
    );
    expect([...result.renames]).toEqual([["one.md", "Archive/one.md"]]);
    expect(result.handled.has("two.md")).toBe(false);
    expect(outsideMoveText(result.renames)).toBe("one was moved to the Archive outside Velmo");
  });

  it("renames nothing when two newcomers share the hash, or past five newcomers", async () => {
    const tabs = [{ path: "n.md", hash: "h" }];
    const twins = await detectOutsideMoves(tabs, ["n.md", "a.md", "b.md"], [], reader({ "a.md": "h", "b.md": "h" }));
    expect(twins.renames.size).toBe(0);
    const late = ["n.md", "1.md", "2.md", "3.md", "4.md", "5.md", "6.md"];
    const far = await detectOutsideMoves(tabs, late, [], reader({ "1.md": "x", "2.md": "x", "3.md": "x", "4.md": "x", "5.md": "x", "6.md": "h" }));
    expect(far.renames.size).toBe(0);
  });

  it.each([
    [[["a.md", "b.md"]], "a was renamed to b outside Velmo"],
    [[["F/a.md", "a.md"]], "a was moved to the vault root outside Velmo"],
    [[["a.md", "Projects/2025/a.md"]], "a was moved to Projects/2025 outside Velmo"],
    [[["a.md", ".archive/a.md"]], "a was moved to the Archive outside Velmo"],
    [[["a.md", "b.md"], ["c.md", "d.md"]], "2 open notes were moved outside Velmo"],
  ])("toast for %j", (pairs, text) => {
    expect(outsideMoveText(new Map(pairs as [string, string][]))).toBe(text);
  });
});

describe("the vault prompt's body", () => {
  const tail =
    "Velmo would add an Inbox to “Home” and keep an eye on everything inside it. " +
    "A folder of its own keeps your notes tidy and Velmo fast.";
  it.each([
    [{ folders: 120, files: 2400, notes: 3, capped: true }, "It holds 120+ folders and 2400+ other files, but 3 notes. "],
    [{ folders: 1, files: 0, notes: 0, capped: false }, "It holds 1 folder and 0 other files, but no notes. "],
    [{ folders: 0, files: 1, notes: 1, capped: false }, "It holds 0 folders and 1 other file, but 1 note. "],
    [{ folders: 0, files: 0, notes: 5, capped: false }, ""],
  ])("%j", (counts, holds) => {
    expect(vaultPromptBody("Home", counts)).toBe(holds + tail);
  });
});

describe("theme and keys", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["system", "system"],
    ["blue", "system"],
    [null, "system"],
  ])("preference %s reads as %s", (stored, preference) => {
    expect(parseThemePreference(stored)).toBe(preference);
  });

  it("toggles against what shows", () => {
    expect(toggledPreference("system", true)).toBe("light");
    expect(toggledPreference("system", false)).toBe("dark");
    expect(toggledPreference("dark", false)).toBe("light");
  });

  it("reads Ctrl as the primary modifier and Super as control", () => {
    const ctrlZ = { ctrlKey: true, metaKey: false, altKey: false, shiftKey: false };
    expect(commandAlone(ctrlZ)).toBe(true);
    expect(commandAlone({ ...ctrlZ, metaKey: true })).toBe(false);
    expect(modifiers({ ...ctrlZ, metaKey: true })).toEqual({
      command: true,
      control: true,
      option: false,
      shift: false,
    });
  });
});

describe("accelerators as people read them", () => {
  it.each([
    ["CmdOrCtrl+Alt+N", "⌘⌥N"],
    ["CmdOrCtrl+Shift+Space", "⌘⇧Space"],
    ["Shift+Alt+Ctrl+Cmd+KeyK", "⌘⌃⌥⇧K"],
    ["CmdOrCtrl+Digit1", "⌘1"],
    ["CmdOrCtrl+Backslash", "⌘\\"],
    ["Alt+f5", "⌥F5"],
  ])("%s → %s", (accelerator, shown) => {
    expect(acceleratorSymbols(accelerator)).toBe(shown);
  });
});
