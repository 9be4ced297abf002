// @vitest-environment happy-dom
// The main window's state against a fake back end: opening, restoring and
// closing a vault, and the reactions to the back end's events.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppController } from "../src/app/appController";
import { setBridge } from "../src/shell/backend";
import { absentBridge, type Bridge, type ShellEvent } from "../src/shell/bridge";
import { setPageEventTarget, uiEvents } from "../src/shell/events";
import type { FolderNode, NoteSummary } from "../src/shell/records";
import type { ToastRequest } from "../src/shell/toasts";

type Handler = (args: Record<string, unknown>) => unknown;

// A back end answering from `handlers`, counting calls, and able to send
// events to the page's subscribers.
function fakeBackEnd(handlers: Record<string, Handler>) {
  const calls: Record<string, number> = {};
  const listeners = new Map<string, ((event: ShellEvent) => void)[]>();
  const bridge: Bridge = {
    invoke: async (command, args) => {
      calls[command] = (calls[command] ?? 0) + 1;
      const handler = handlers[command];
      if (!handler) return null;
      return handler(args);
    },
    invokeBytes: () => Promise.reject("no bytes"),
    listen: async (event, handler) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
    },
    builtin: async () => null,
  };
  setBridge(bridge);
  const emit = (event: string, payload: unknown) =>
    (listeners.get(event) ?? []).forEach((handler) => handler({ event, payload }));
  return { calls, emit };
}

const folders: FolderNode[] = [
  { name: "Inbox", path: "Inbox", isSystemFolder: true, noteCount: 1 },
  {
    name: "Work",
    path: "Work",
    isSystemFolder: false,
    noteCount: 1,
    children: [{ name: "Old", path: "Work/Old", isSystemFolder: false, noteCount: 1 }],
  },
];

function summary(path: string): NoteSummary {
  const slash = path.lastIndexOf("/");
  return {
    path,
    title: path,
    folder: slash < 0 ? "" : path.slice(0, slash),
    createdAt: 0,
    modifiedAt: 0,
    sizeBytes: 0,
    metadata: null,
  };
}

const notesByFolder: Record<string, string[]> = {
  Inbox: ["Inbox/a.md"],
  Work: ["Work/b.md", "Work/b (conflicted copy).md"],
  "Work/Old": ["Work/Old/c.md"],
};

function vaultHandlers(extra: Record<string, Handler> = {}): Record<string, Handler> {
  return {
    open_vault: (args) => ({ path: args.path, noteCount: 3, folders }),
    list_folders: () => folders,
    list_notes: (args) => (notesByFolder[args.folder as string] ?? []).map(summary),
    inbox_count: () => 1,
    task_count: () => 4,
    ...extra,
  };
}

let toasts: ToastRequest[];

beforeEach(() => {
  localStorage.clear();
  toasts = [];
  const page = new EventTarget();
  page.addEventListener(uiEvents.toast, (e) => toasts.push((e as CustomEvent).detail));
  setPageEventTarget(page);
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  setBridge(absentBridge());
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("opening a vault", () => {
  it("lists every note in tree order, stores the vault and announces a sync conflict once", async () => {
    const { calls } = fakeBackEnd(vaultHandlers());
    const app = new AppController();
    await app.openVault("/home/me/Notes");
    const state = app.snapshot();
    expect(state.allNotes.map((n) => n.path)).toEqual([
      "Inbox/a.md",
      "Work/b.md",
      "Work/b (conflicted copy).md",
      "Work/Old/c.md",
    ]);
    expect(state.inboxCount).toBe(1);
    expect(localStorage.getItem("lastVaultPath")).toBe("/home/me/Notes");
    expect(JSON.parse(localStorage.getItem("recentVaults")!)).toEqual(["/home/me/Notes"]);
    expect(calls.timing_mark).toBe(2);
    expect(toasts.map((t) => t.message)).toEqual([
      'Sync conflict: "b" has a second version from another device',
    ]);
    await app.refreshAllNotes();
    expect(toasts).toHaveLength(1);
    expect(app.getVaultGen()).toBe(1);
  });

  it("puts the generation back and keeps the page when the open fails", async () => {
    fakeBackEnd(
      vaultHandlers({ open_vault: () => Promise.reject({ code: "VAULT_NOT_FOUND", message: "x" }) }),
    );
    const app = new AppController();
    await expect(app.openVault("/gone")).rejects.toMatchObject({ code: "VAULT_NOT_FOUND" });
    expect(app.getVaultGen()).toBe(0);
    expect(app.snapshot().vault).toBeNull();
    expect(localStorage.getItem("lastVaultPath")).toBeNull();
  });

  it("ends a restore of a vanished vault on the welcome screen with the drive message", async () => {
    localStorage.setItem("lastVaultPath", "/Volumes/USB/Notes");
    fakeBackEnd(
      vaultHandlers({ open_vault: () => Promise.reject({ code: "VAULT_NOT_FOUND", message: "x" }) }),
    );
    const app = new AppController();
    expect(app.snapshot().vaultRestoring).toBe(true);
    await app.restoreLastVault();
    expect(app.snapshot().vaultRestoring).toBe(false);
    expect(localStorage.getItem("lastVaultPath")).toBeNull();
    expect(toasts.at(-1)).toEqual({
      message: "Couldn't find /Volumes/USB/Notes. Is its drive connected?",
      kind: "error",
    });
  });

  it("shows the index notices: rebuilt as info, off with a rebuild button", async () => {
    fakeBackEnd(
      vaultHandlers({
        open_vault: (args) => ({
          path: args.path,
          noteCount: 0,
          folders: [],
          indexNotice: { kind: "off", reason: "disk full" },
        }),
      }),
    );
    const app = new AppController();
    await app.openVault("/v");
    expect(toasts[0]).toMatchObject({
      message:
        "Velmo couldn't use its index for this vault (disk full). Your notes are fine; backlinks, " +
        "Tasks and filing suggestions are off until it's fixed.",
      kind: "warn",
      persistent: true,
      action: { label: "Rebuild index" },
    });
  });

  it("drops a slower listing that began under the previous vault", async () => {
    let release: (value: NoteSummary[]) => void = () => {};
    const slow = new Promise<NoteSummary[]>((resolve) => (release = resolve));
    let first = true;
    fakeBackEnd(
      vaultHandlers({
        list_notes: (args) => {
          if (first && args.folder === "Inbox") {
            first = false;
            return slow;
          }
          return (notesByFolder[args.folder as string] ?? []).map(summary);
        },
      }),
    );
    const app = new AppController();
    const opening = app.openVault("/one");
    await vi.waitFor(() => expect(first).toBe(false));
    await app.openVault("/two");
    release([summary("Inbox/stale.md")]);
    await opening;
    expect(app.snapshot().allNotes.map((n) => n.path)).not.toContain("Inbox/stale.md");
    expect(app.snapshot().vault?.path).toBe("/two");
  });
});

describe("folder colours", () => {
  it("repaints a chosen colour at once and reads the stored ones again when refused", async () => {
    let stored: Record<string, string> = { Work: "soft-pink" };
    fakeBackEnd(
      vaultHandlers({
        folder_colors: () => stored,
        set_folder_color: () => Promise.reject({ code: "IO_ERROR", message: "Read-only" }),
      }),
    );
    const app = new AppController();
    await app.openVault("/v");
    await vi.waitFor(() => expect(app.snapshot().folderColors.get("Work")).toBe("soft-pink"));
    expect(app.snapshot().folderColors.get("Work/Old")).toBe("deep-pink");
    expect(app.colorOfNote("Work/Old/c.md")).toBe("var(--fc-deep-pink)");
    expect(app.inkOfNote("top.md")).toBe("var(--folder-neutral)");
    stored = { Work: "clear-teal" };
    const setting = app.setFolderColor("Work", "#12ab34");
    expect(app.snapshot().folderColors.get("Work")).toBe("#12ab34");
    await setting;
    expect(toasts.at(-1)).toEqual({ message: "Read-only", kind: "error" });
    expect(app.snapshot().folderColors.get("Work")).toBe("clear-teal");
  });

  it("drops a colour read that answers after its vault was left", async () => {
    const answers: ((colors: Record<string, string>) => void)[] = [];
    fakeBackEnd(vaultHandlers({ folder_colors: () => new Promise((resolve) => answers.push(resolve)) }));
    const app = new AppController();
    const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
    await app.openVault("/a");
    await app.openVault("/b");
    answers[0]({ Work: "soft-pink" });  // /a's answer, after /b opened
    await settled();
    expect(app.snapshot().folderColors.get("Work")).toBe("clear-red");
    await app.closeVault();
    answers[1]({ Work: "soft-pink" });  // /b's answer, after it closed
    await settled();
    expect(app.snapshot().storedColors).toEqual({});
  });
});

describe("closing and forgetting", () => {
  it("empties the state and forgets the last vault but keeps the recent lists", async () => {
    const { calls } = fakeBackEnd(vaultHandlers());
    const app = new AppController();
    await app.openVault("/v");
    await app.closeVault();
    const state = app.snapshot();
    expect(state.vault).toBeNull();
    expect(state.allNotes).toEqual([]);
    expect(state.tasksCount).toBe(0);
    expect(localStorage.getItem("lastVaultPath")).toBeNull();
    expect(JSON.parse(localStorage.getItem("recentVaults")!)).toEqual(["/v"]);
    expect(calls.close_vault).toBe(1);

    localStorage.setItem("lastVaultPath", "/v");
    localStorage.setItem("recentNotes:/v", '["a.md"]');
    app.removeRecentVault("/v");
    expect(app.snapshot().recentVaults).toEqual([]);
    expect(localStorage.getItem("lastVaultPath")).toBeNull();
    expect(localStorage.getItem("recentNotes:/v")).toBeNull();
  });
});

describe("the back end's events", () => {
  it("refreshes the task count on every commit and the sidebar once after a burst", async () => {
    vi.useFakeTimers();
    const { calls, emit } = fakeBackEnd(vaultHandlers());
    const app = new AppController();
    const stop = app.listen();
    await app.openVault("/v");
    const baseline = { ...calls };
    for (let i = 0; i < 10; i++) {
      emit("velmo:index-committed", null);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(calls.task_count - baseline.task_count).toBe(10);
    expect((calls.list_folders ?? 0) - (baseline.list_folders ?? 0)).toBe(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.list_folders - (baseline.list_folders ?? 0)).toBe(1);
    expect(calls.inbox_count - baseline.inbox_count).toBe(1);
    stop();
  });

  it("keeps the indexer's progress until it is idle and warns once per watcher failure", async () => {
    const { emit } = fakeBackEnd(vaultHandlers());
    const app = new AppController();
    const stop = app.listen();
    await Promise.resolve();
    const progress = { phase: "indexing", done: 1, total: 9, current: "a.md" };
    emit("velmo:index-progress", progress);
    expect(app.snapshot().indexProgress).toEqual(progress);
    emit("velmo:index-progress", { ...progress, phase: "idle" });
    expect(app.snapshot().indexProgress).toBeNull();
    emit("velmo:watcher-status", { watching: false, error: "x" });
    emit("velmo:watcher-status", { watching: true, error: null });
    emit("velmo:watcher-status", { watching: false, error: "x" });
    expect(toasts.filter((t) => t.action?.label === "Rescan")).toHaveLength(2);
    stop();
  });

  it("follows an open note renamed outside, after a 100 ms batch", async () => {
    vi.useFakeTimers();
    const { emit } = fakeBackEnd(vaultHandlers());
    const app = new AppController();
    const followed: [string, string][][] = [];
    const refreshed: string[][] = [];
    app.setHooks({
      openTabs: () => [{ path: "Work/b.md", hash: "1" }, { path: "Work/x.md", hash: "2" }],
      followPathChange: async (renames) => void followed.push([...renames]),
      refreshOpenTabs: async (paths) => void refreshed.push(paths === "all" ? ["all"] : [...paths]),
    });
    const stop = app.listen();
    await app.openVault("/v");
    emit("velmo:paths-changed", { paths: ["Work/b.md"], moved: [] });
    emit("velmo:paths-changed", {
      paths: ["Work/c.md", "Work/x.md"],
      moved: [{ from: "Work/b.md", to: "Work/c.md" }],
    });
    await vi.advanceTimersByTimeAsync(100);
    expect(followed).toEqual([[["Work/b.md", "Work/c.md"]]]);
    expect(toasts.at(-1)?.message).toBe("b was renamed to c outside Velmo");
    expect(refreshed).toEqual([["Work/x.md"]]);
    stop();
  });
});
