// Toast requests, their actions, the failure-to-message rule and the
// window's toast list.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { kToastLifetimeMs, ToastList } from "../src/components/toastList";
import { setPageEventTarget, uiEvents } from "../src/shell/events";
import {
  errorMessage,
  forgetToastAction,
  hasToastAction,
  reservedFolderNameError,
  runToastAction,
  showActionToast,
  showError,
  showToast,
  type ToastRequest,
} from "../src/shell/toasts";

// The toast requests dispatched on a fresh page.
function capturePage(): ToastRequest[] {
  const page = new EventTarget();
  const requests: ToastRequest[] = [];
  page.addEventListener(uiEvents.toast, (e) => requests.push((e as CustomEvent).detail));
  setPageEventTarget(page);
  return requests;
}

describe("toast requests", () => {
  it("drops an empty message and defaults the kind to info", () => {
    const requests = capturePage();
    showToast("");
    showActionToast("", "info", "Undo", () => {});
    showToast("Saved");
    showToast("Disk full", "error", { persistent: true });
    expect(requests).toEqual([
      { message: "Saved", kind: "info" },
      { message: "Disk full", kind: "error", persistent: true },
    ]);
  });

  it("numbers actions upwards and runs each at most once", async () => {
    const requests = capturePage();
    const undo = vi.fn();
    showActionToast("Moved", "info", "Undo", undo);
    showActionToast("Renamed", "warn", "Undo", () => {}, { persistent: true });
    const [first, second] = requests.map((r) => r.action!.id);
    expect(second).toBe(first + 1);
    expect(requests[1]).toEqual({ message: "Renamed", kind: "warn",
      action: { id: second, label: "Undo" }, persistent: true });

    await Promise.all([runToastAction(first), runToastAction(first)]);
    expect(undo).toHaveBeenCalledTimes(1);
    forgetToastAction(second);
    expect(hasToastAction(second)).toBe(false);
    await runToastAction(999_999);  // unknown: nothing
  });

  it("awaits an asynchronous action", async () => {
    const requests = capturePage();
    let done = false;
    showActionToast("Moved", "info", "Undo", async () => {
      await Promise.resolve();
      done = true;
    });
    await runToastAction(requests[0].action!.id);
    expect(done).toBe(true);
  });
});

describe("the message for a failure", () => {
  it.each([
    [{ code: "SYSTEM_FOLDER_PROTECTED", message: "System folder cannot be modified: Inbox" }, {},
      "Inbox and Archive are reserved at the top level."],
    [{ code: "VAULT_NOT_FOUND", message: "Vault not found at path: /v" },
      { VAULT_NOT_FOUND: "Couldn't find /v. Is its drive connected?" },
      "Couldn't find /v. Is its drive connected?"],
    [{ code: "SYSTEM_FOLDER_PROTECTED", message: "m" }, { SYSTEM_FOLDER_PROTECTED: "Not here." },
      "Not here."],
    [{ code: "IO_ERROR", message: "IO error: denied" }, { VAULT_NOT_FOUND: "x" },
      "IO error: denied"],
    [{ code: "IO_ERROR", message: "" }, {}, "Something went wrong"],
    [{ code: "toString", message: "m" }, {}, "m"],
    ["invalid args for command read_note: missing key path", {},
      "invalid args for command read_note: missing key path"],
    ["", {}, "Something went wrong"],
    [{}, {}, "Something went wrong"],
    [null, {}, "Something went wrong"],
    [undefined, {}, "Something went wrong"],
    [42, {}, "Something went wrong"],
  ] as const)("%j with overrides %j shows %j", (failure, overrides, text) => {
    expect(errorMessage(failure, overrides)).toBe(text);
  });

  it("is shown as an error toast that goes away by itself", () => {
    const requests = capturePage();
    showError({ code: "SYSTEM_FOLDER_PROTECTED", message: "whatever" });
    expect(requests).toEqual([
      { message: "Inbox and Archive are reserved at the top level.", kind: "error" },
    ]);
  });
});

describe("reserved folder names", () => {
  it.each([
    ["", "Inbox", true],
    ["", "  archive ", true],
    ["", "INBOX", true],
    ["", "Inboxes", false],
    ["Projects", "Inbox", false],
    ["", "", false],
  ] as const)("parent %j, name %j refused: %s", (parent, name, refused) => {
    expect(reservedFolderNameError(parent, name)).toBe(
      refused ? "Inbox and Archive are reserved at the top level." : null);
  });
});

describe("the toast list", () => {
  let ran: number[];
  let forgot: number[];
  let list: ToastList;

  beforeEach(() => {
    vi.useFakeTimers();
    ran = [];
    forgot = [];
    list = new ToastList({
      runAction: async (id) => void ran.push(id),
      forgetAction: (id) => void forgot.push(id),
      setTimer: (callback, ms) => setTimeout(callback, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    });
  });
  afterEach(() => vi.useRealTimers());

  it("ignores requests without a message and fills in the kind", () => {
    list.add({ kind: "error" } as ToastRequest);
    list.add({ message: "", kind: "info" });
    list.add(null);
    list.add({ message: "Hi" } as ToastRequest);
    expect(list.current()).toEqual([{ number: 1, message: "Hi", kind: "info", persistent: false }]);
  });

  it("removes a toast after 4,000 ms and forgets its action", () => {
    list.add({ message: "Moved", kind: "info", action: { id: 7, label: "Undo" } });
    list.add({ message: "Stays", kind: "error", persistent: true });
    vi.advanceTimersByTime(kToastLifetimeMs - 1);
    expect(list.current()).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(list.current().map((t) => t.message)).toEqual(["Stays"]);
    expect(forgot).toEqual([7]);
    vi.advanceTimersByTime(60_000);
    expect(list.current().map((t) => t.message)).toEqual(["Stays"]);
  });

  it("runs a pressed action once and stops its timer", async () => {
    list.add({ message: "Moved", kind: "info", action: { id: 3, label: "Undo" } });
    const [toast] = list.current();
    await Promise.all([list.act(toast.number), list.act(toast.number)]);
    vi.advanceTimersByTime(kToastLifetimeMs);
    expect(ran).toEqual([3]);
    expect(forgot).toEqual([]);
    expect(list.current()).toEqual([]);
  });

  it("forgets the action of a dismissed toast", () => {
    list.add({ message: "Saved", kind: "info", action: { id: 4, label: "Show" }, persistent: true });
    list.dismiss(list.current()[0].number);
    expect(forgot).toEqual([4]);
    expect(ran).toEqual([]);
  });

  it("numbers toasts from 1 and notifies on every change", () => {
    const changes = vi.fn();
    list.subscribe(changes);
    list.add({ message: "a", kind: "info" });
    list.add({ message: "b", kind: "warn" });
    expect(list.current().map((t) => t.number)).toEqual([1, 2]);
    expect(changes).toHaveBeenCalledTimes(2);
  });

  it("cancels every timer when the view goes away", () => {
    list.add({ message: "a", kind: "info", action: { id: 9, label: "Undo" } });
    list.close();
    vi.advanceTimersByTime(kToastLifetimeMs * 2);
    expect(forgot).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
