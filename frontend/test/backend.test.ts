// The command client: each method sends its command with exactly the
// Part's arguments, results and failures pass through unchanged.
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { appWindow, backend, desktop, paths, setBridge, vaultFileUrl } from "../src/shell/backend";
import { absentBridge, appFileUrl, type Bridge, loopbackFileUrl } from "../src/shell/bridge";

interface Sent {
  command: string;
  args?: Record<string, unknown>;
  bytes?: Uint8Array;
  headers?: Record<string, string>;
}

// A bridge that records every call and answers with `answer`.
function recordingBridge(answer: (sent: Sent) => Promise<unknown> = async () => null) {
  const sent: Sent[] = [];
  const bridge: Bridge = {
    invoke: (command, args) => {
      sent.push({ command, args });
      return answer({ command, args });
    },
    invokeBytes: (command, bytes, headers) => {
      sent.push({ command, bytes, headers });
      return answer({ command, bytes, headers });
    },
    listen: () => Promise.reject("no events here"),
    builtin: (service, operation, args) => {
      sent.push({ command: `${service}:${operation}`, args });
      return answer({ command: `${service}:${operation}`, args });
    },
    fileUrl: (path) => `file-url:${path}`,
  };
  setBridge(bridge);
  return sent;
}

afterEach(() => setBridge(absentBridge()));

const choice = { path: "a.md", line: 3, lineText: "x", newTab: true };

// [call, command, arguments sent]
const rows: [() => Promise<unknown>, string, Record<string, unknown>][] = [
  [() => backend.vault.open("/v"), "open_vault", { path: "/v" }],
  [() => backend.vault.listFolders(), "list_folders", {}],
  [() => backend.vault.close(), "close_vault", {}],
  [() => backend.vault.rescan(), "rescan_vault", {}],
  [() => backend.vault.check("/v"), "check_vault_folder", { path: "/v" }],
  [() => backend.vault.create("/p"), "create_vault", { parent: "/p" }],
  [() => backend.vault.create(), "create_vault", { parent: null }],
  [() => backend.agents.read(), "agent_instructions", {}],
  [() => backend.agents.restore(), "restore_agent_instructions", {}],
  [() => backend.notes.list("Inbox"), "list_notes", { folder: "Inbox" }],
  [() => backend.notes.read("a.md"), "read_note", { path: "a.md" }],
  [() => backend.notes.write("a.md", "t"), "write_note",
    { path: "a.md", content: "t", bodyOnly: false, baseHash: null }],
  [() => backend.notes.write("a.md", "t", { baseHash: "" }), "write_note",
    { path: "a.md", content: "t", bodyOnly: false, baseHash: null }],
  [() => backend.notes.write("a.md", "t", { bodyOnly: true, baseHash: "9f" }), "write_note",
    { path: "a.md", content: "t", bodyOnly: true, baseHash: "9f" }],
  [() => backend.notes.create("F", "t"), "create_note", { folder: "F", content: "t" }],
  [() => backend.notes.capture("t"), "capture_to_inbox", { content: "t" }],
  [() => backend.notes.import("F", "n.md", "t"), "import_note",
    { folder: "F", filename: "n.md", content: "t" }],
  [() => backend.notes.delete("a.md"), "delete_note", { path: "a.md" }],
  [() => backend.notes.setTags("a.md", ["x"]), "set_note_tags", { path: "a.md", tags: ["x"] }],
  [() => backend.notes.move("a.md", "F"), "move_note", { path: "a.md", destFolder: "F" }],
  [() => backend.notes.renameFile("a.md", "b.md"), "rename_note_file",
    { oldPath: "a.md", newFilename: "b.md" }],
  [() => backend.folders.create("", "F"), "create_folder", { parent: "", name: "F" }],
  [() => backend.folders.createPath("F/G"), "create_folder_path", { path: "F/G" }],
  [() => backend.folders.rename("F", "G"), "rename_folder", { path: "F", newName: "G" }],
  [() => backend.folders.delete("F"), "delete_folder", { path: "F" }],
  [() => backend.folders.move("F", "G"), "move_folder", { path: "F", destParent: "G" }],
  [() => backend.folders.setOrder("", ["B", "A"]), "set_folder_order",
    { parent: "", children: ["B", "A"] }],
  [() => backend.folders.colors(), "folder_colors", {}],
  [() => backend.folders.setColor("F", null), "set_folder_color", { path: "F", color: null }],
  [() => backend.inbox.count(), "inbox_count", {}],
  [() => backend.inbox.next(), "next_inbox_note", {}],
  [() => backend.filing.suggest("a.md"), "suggest_for_note", { path: "a.md" }],
  [() => backend.filing.record("a.md", null), "record_filing", { path: "a.md", folder: null }],
  [() => backend.journal.move("a.md", "F"), "journal_move", { path: "a.md", destFolder: "F" }],
  [() => backend.journal.undo(7), "journal_undo", { journal: 7 }],
  [() => backend.journal.rename("a.md", "b.md"), "journal_rename",
    { path: "a.md", newFilename: "b.md" }],
  [() => backend.tasks.list(), "list_tasks", {}],
  [() => backend.tasks.count(), "task_count", {}],
  [() => backend.tasks.toggle("a.md", 2, "- [ ] x", true), "toggle_task",
    { path: "a.md", line: 2, expectedText: "- [ ] x", wantChecked: true }],
  [() => backend.search.notes("cat"), "search_notes", { query: "cat" }],
  [() => backend.search.backlinks("a.md"), "find_backlinks", { notePath: "a.md" }],
  [() => backend.search.tags(), "list_tags", {}],
  [() => backend.metadata.get("a.md"), "get_note_metadata", { path: "a.md" }],
  [() => backend.attachments.find("i.png"), "find_attachment", { name: "i.png" }],
  [() => backend.exportPdf("<p>", "/x.pdf"), "export_pdf", { html: "<p>", path: "/x.pdf" }],
  [() => backend.revealExport(), "reveal_last_export", {}],
  [() => backend.menu.set([]), "set_app_menu", { menus: [] }],
  [() => backend.menu.setState({ enabled: { a: true } }), "set_menu_state",
    { state: { enabled: { a: true } } }],
  [() => backend.ai.status(), "ai_status", {}],
  [() => backend.ai.suggest("a.md", ["F"], true, false), "ai_suggest",
    { path: "a.md", folders: ["F"], wantFolder: true, wantTitle: false }],
  [() => backend.ai.openSettings(), "open_ai_settings", {}],
  [() => backend.updates.check(), "check_for_update", {}],
  [() => backend.updates.install(), "install_update", {}],
  [() => backend.updates.restart(), "restart_app", {}],
  [() => backend.updates.moveToApplications(), "move_to_applications", {}],
  [() => backend.findShortcut.get(), "find_shortcut", {}],
  [() => backend.findShortcut.takeLaunchFailure(), "take_find_shortcut_failure", {}],
  [() => backend.findShortcut.set(null), "set_find_shortcut", { shortcut: null }],
  [() => backend.find.openNote(choice), "find_open_note", { choice }],
  [() => backend.panels.hide(), "hide_panel", {}],
  [() => backend.panels.captureReady(), "capture_panel_ready", {}],
  [() => backend.panels.showCapture(), "show_quick_capture", {}],
  [() => backend.timing.mark("vault opened"), "timing_mark", { label: "vault opened" }],
  [() => backend.captureShortcut.get(), "capture_shortcut", {}],
  [() => backend.captureShortcut.takeLaunchFailure(), "take_capture_shortcut_failure", {}],
  [() => backend.captureShortcut.set("CmdOrCtrl+Alt+N"), "set_capture_shortcut",
    { shortcut: "CmdOrCtrl+Alt+N" }],
  [() => backend.appPrefs.get(), "app_preferences", {}],
  [() => backend.appPrefs.setMenuBarIcon(false), "set_menu_bar_icon", { enabled: false }],
  [() => backend.appPrefs.setOpenAtLogin(true), "set_open_at_login", { enabled: true }],
  [() => backend.app.quit(), "quit_app", {}],
  [() => backend.app.cancelQuit(), "cancel_quit", {}],
  [() => backend.app.quitAcknowledged(), "quit_acknowledged", {}],
  [() => desktop.openInDefaultApp("a.pdf"), "open_in_default_app", { path: "a.pdf" }],
  [() => desktop.revealInFinder("a.md"), "reveal_in_finder", { path: "a.md" }],
  [() => desktop.openThirdPartyNotices(), "open_third_party_notices", {}],
];

// The dispatch table's names, as the shell's own test lists them.
function dispatchTableNames(): string[] {
  const source = readFileSync(
    new URL("../../src/shell/command_table_test.cc", import.meta.url), "utf8");
  return [...source.matchAll(/^\s*\{"([a-z_]+)", [SA]\},$/gm)].map((m) => m[1]);
}

describe("the command client", () => {
  it.each(rows.map(([run, command, args], i) => [i, command, run, args] as const))(
    "row %i sends %s with exactly its arguments",
    async (_, command, run, args) => {
      const sent = recordingBridge();
      await run();
      expect(sent).toEqual([{ command, args }]);
    },
  );

  it("has one method for each of the dispatch table's 73 commands", () => {
    const names = dispatchTableNames();
    expect(names).toHaveLength(73);
    const covered = new Set([...rows.map((row) => row[1]), "save_attachment"]);
    expect([...covered].sort()).toEqual([...names].sort());
  });

  it("sends an attachment's bytes as the body and its name percent-encoded", async () => {
    const sent = recordingBridge(async () => ".attachments/my photo.png");
    const bytes = new Uint8Array([0, 1, 255]);
    await expect(backend.attachments.save("my photo #1.png", bytes)).resolves.toBe(
      ".attachments/my photo.png");
    expect(sent).toEqual([{
      command: "save_attachment",
      bytes,
      headers: { "x-velmo-filename": "my%20photo%20%231.png" },
    }]);
  });

  it("answers the command's result unchanged and rejects with its failure unchanged", async () => {
    const conflict = { code: "CONFLICT", message: "a.md changed on disk", diskContent: "d",
      diskHash: "1f" };
    recordingBridge(async ({ command }) => {
      if (command === "read_note") return { path: "a.md", extra: [1] };
      throw command === "write_note" ? conflict : "invalid args for command list_notes";
    });
    await expect(backend.notes.read("a.md")).resolves.toEqual({ path: "a.md", extra: [1] });
    await expect(backend.notes.write("a.md", "x", { baseHash: "2" })).rejects.toBe(conflict);
    await expect(backend.notes.list("F")).rejects.toBe("invalid args for command list_notes");
  });

  it("swallows a failing timing mark", async () => {
    recordingBridge(async () => {
      throw { code: "GENERIC_ERROR", message: "boom" };
    });
    await expect(backend.timing.mark("capture caret")).resolves.toBeUndefined();
  });

  // [call, "service:operation", arguments sent]
  const builtinRows: [() => Promise<unknown>, string, Record<string, unknown>][] = [
    [() => desktop.chooseFolder(), "dialog:open", { title: null, defaultPath: null }],
    [() => desktop.chooseFolder({ title: "Open Vault", defaultPath: "/home/ann" }), "dialog:open",
      { title: "Open Vault", defaultPath: "/home/ann" }],
    [() => desktop.chooseSavePath({ title: "Export", defaultPath: "/d/Note.pdf",
      filters: [{ name: "PDF", extensions: ["pdf"] }] }), "dialog:save",
    { title: "Export", defaultPath: "/d/Note.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] }],
    [() => desktop.chooseSavePath(), "dialog:save", { title: null, defaultPath: null, filters: [] }],
    [() => desktop.confirm("Delete?"), "dialog:message", { message: "Delete?", title: null,
      kind: "info", buttons: "okCancel", okLabel: null, cancelLabel: null }],
    [() => desktop.confirm("Delete “a”?", { title: "Trash", kind: "warning", buttons: "yesNo",
      okLabel: "Move to Trash", cancelLabel: "Keep" }), "dialog:message",
    { message: "Delete “a”?", title: "Trash", kind: "warning", buttons: "yesNo",
      okLabel: "Move to Trash", cancelLabel: "Keep" }],
    [() => appWindow.close(), "window:close", {}],
    [() => appWindow.minimize(), "window:minimize", {}],
    [() => appWindow.toggleMaximize(), "window:toggle-maximize", {}],
    [() => appWindow.startDragging(), "window:start-dragging", {}],
    [() => appWindow.dragRegionToggleMaximize(), "window:drag-region-toggle-maximize", {}],
    [() => appWindow.setTheme("dark"), "window:set-theme", { theme: "dark" }],
    [() => appWindow.setTheme(null), "window:set-theme", { theme: null }],
    [() => paths.desktop(), "path:resolve-directory", { directory: "desktop" }],
    [() => paths.home(), "path:resolve-directory", { directory: "home" }],
  ];

  it.each(builtinRows.map(([run, command, args], i) => [i, command, run, args] as const))(
    "shell operation row %i sends %s with exactly its arguments",
    async (_, command, run, args) => {
      const sent = recordingBridge();
      await run();
      expect(sent).toEqual([{ command, args }]);
    },
  );

  it("answers a dialog's choice unchanged: a path, null for Cancel, a boolean", async () => {
    const answers: Record<string, unknown> = {
      "dialog:open": "/home/ann/Vault", "dialog:save": null, "dialog:message": true };
    recordingBridge(async ({ command }) => answers[command]);
    await expect(desktop.chooseFolder()).resolves.toBe("/home/ann/Vault");
    await expect(desktop.chooseSavePath()).resolves.toBeNull();
    await expect(desktop.confirm("Sure?")).resolves.toBe(true);
  });

  it("opens web addresses through the shell's opener", async () => {
    const sent = recordingBridge();
    await desktop.openExternal("https://example.org/");
    expect(sent).toEqual([{ command: "opener:open-url", args: { url: "https://example.org/" } }]);
  });
});

describe("vault-file addresses", () => {
  // [absolute path, the path's one encoded segment]
  const paths: [string, string][] = [
    ["/home/ann/Vault/a.png", "%2Fhome%2Fann%2FVault%2Fa.png"],
    ["/v/My Notes/cat pic.png", "%2Fv%2FMy%20Notes%2Fcat%20pic.png"],
    ["/v/#1 draft.png", "%2Fv%2F%231%20draft.png"],
    ["/v/100% sure.png", "%2Fv%2F100%25%20sure.png"],
    ["/v/Café/日本.png", "%2Fv%2FCaf%C3%A9%2F%E6%97%A5%E6%9C%AC.png"],
    ["/v/why?.png", "%2Fv%2Fwhy%3F.png"],
    ["/v/a&b=c.png", "%2Fv%2Fa%26b%3Dc.png"],
  ];

  it.each(paths)("addresses %j in the app and through the test host", (path, segment) => {
    expect(appFileUrl(path)).toBe(`velmo-file://localhost/${segment}`);
    expect(loopbackFileUrl(path)).toBe(`/velmo-file/${segment}`);
    // The address reads back as one path segment holding the whole path.
    const url = new URL(appFileUrl(path));
    expect(url.search).toBe("");
    expect(url.hash).toBe("");
    expect(decodeURIComponent(url.pathname.slice(1))).toBe(path);
  });

  it("takes the form of the bridge in use", () => {
    recordingBridge();
    expect(vaultFileUrl("/v/a.png")).toBe("file-url:/v/a.png");
    setBridge(absentBridge());
    expect(vaultFileUrl("/v/a.png")).toBe("velmo-file://localhost/%2Fv%2Fa.png");
  });
});
