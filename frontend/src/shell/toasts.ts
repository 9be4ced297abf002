// Toast requests and the rule that turns a failure into the sentence the
// user sees. Screens ask for toasts through the in-page event
// "velmo:toast"; the window's toast view shows them.
import { dispatchUiEvent, uiEvents } from "./events";

export type ToastKind = "info" | "warn" | "error";

export interface ToastAction {
  id: number;     // the number the action's function is kept under
  label: string;  // the button's label
}

export interface ToastRequest {
  message: string;
  kind: ToastKind;
  action?: ToastAction;
  persistent?: boolean;  // stays until the user dismisses it
}

export interface ToastOptions {
  persistent?: boolean;
}

// The functions of toast buttons by action number. Numbers start at 1 and
// are never reused while the page lives.
const actions = new Map<number, () => unknown>();
let lastActionId = 0;

// Shows `message` as a toast of `kind`; an empty message shows nothing.
export function showToast(message: string, kind: ToastKind = "info", options: ToastOptions = {}) {
  if (!message) return;
  const request: ToastRequest = { message, kind };
  if (options.persistent) request.persistent = true;
  dispatchUiEvent(uiEvents.toast, request);
}

// Shows `message` with a button labelled `label` that runs `action` at
// most once. An empty message shows nothing and keeps nothing.
export function showActionToast(
  message: string,
  kind: ToastKind,
  label: string,
  action: () => unknown,
  options: ToastOptions = {},
) {
  if (!message) return;
  const id = ++lastActionId;
  actions.set(id, action);
  dispatchUiEvent(uiEvents.toast, {
    message,
    kind,
    action: { id, label },
    persistent: options.persistent ?? false,
  });
}

// Runs the action kept under `id`, removing it first so that it can never
// run twice; an unknown number does nothing.
export async function runToastAction(id: number): Promise<void> {
  const action = actions.get(id);
  if (!action) return;
  actions.delete(id);
  await action();
}

// Drops the action kept under `id` without running it.
export function forgetToastAction(id: number): void {
  actions.delete(id);
}

// Whether an action is still kept under `id`.
export function hasToastAction(id: number): boolean {
  return actions.has(id);
}

export const kReservedFolderText = "Inbox and Archive are reserved at the top level.";
export const kFallbackErrorText = "Something went wrong";

// The sentence for `failure`: the caller's own text for its code, the
// reserved-folder text for "SYSTEM_FOLDER_PROTECTED", the error's message,
// a refusal's text, or a plain fallback.
export function errorMessage(failure: unknown, overrides: Record<string, string> = {}): string {
  const object = failure !== null && typeof failure === "object"
    ? (failure as { code?: unknown; message?: unknown })
    : null;
  const code = typeof object?.code === "string" ? object.code : null;
  if (code !== null && Object.hasOwn(overrides, code)) return overrides[code];
  if (code === "SYSTEM_FOLDER_PROTECTED") return kReservedFolderText;
  if (typeof object?.message === "string" && object.message !== "") return object.message;
  if (typeof failure === "string" && failure !== "") return failure;
  return kFallbackErrorText;
}

// Shows `failure` as an error toast (see errorMessage).
export function showError(failure: unknown, overrides: Record<string, string> = {}): void {
  showToast(errorMessage(failure, overrides), "error");
}

// The refusal of a new top-level folder named like a system folder, or
// null when the name is fine. Folder prompts ask before calling the back
// end.
export function reservedFolderNameError(parent: string, name: string): string | null {
  if (parent !== "") return null;
  const folded = name.trim().toLowerCase();
  return folded === "inbox" || folded === "archive" ? kReservedFolderText : null;
}
