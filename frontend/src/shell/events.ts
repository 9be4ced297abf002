// Events of two kinds. Shell events ("velmo:" and lower kebab case) come
// from the back end or from another window through the shell; in-page
// events travel between the screens of one window, dispatched on its
// window object and never leaving it.
import { useEffect, useLayoutEffect, useRef } from "react";
import { currentBridge } from "./backend";
import type { ShellEvent } from "./bridge";
import type { ToastRequest } from "./toasts";

export type { ShellEvent } from "./bridge";

// The in-page events, by key.
export const uiEvents = {
  command: "velmo-command",       // detail: a palette command id
  toast: "velmo:toast",           // detail: a ToastRequest
  search: "velmo:search",         // detail: the text to open the palette with
  newFolder: "velmo:new-folder",  // no detail
  renameNote: "velmo:rename-note",
  openVault: "velmo:open-vault",
  newVault: "velmo:new-vault",
  toggleFind: "velmo:toggle-find",
  editorPrefsChanged: "velmo:editor-prefs-changed",
} as const;

export type UiEventName = (typeof uiEvents)[keyof typeof uiEvents];

// The detail each in-page event carries.
export interface UiEventDetails {
  "velmo-command": string;
  "velmo:toast": ToastRequest;
  "velmo:search": string;
  "velmo:new-folder": undefined;
  "velmo:rename-note": undefined;
  "velmo:open-vault": undefined;
  "velmo:new-vault": undefined;
  "velmo:toggle-find": undefined;
  "velmo:editor-prefs-changed": undefined;
}

// Where in-page events travel: the page's window (tests give another).
let pageTarget: EventTarget | null = typeof window === "undefined" ? null : window;

export function setPageEventTarget(target: EventTarget): void {
  pageTarget = target;
}

function page(): EventTarget {
  if (!pageTarget) throw new Error("no page to dispatch events on");
  return pageTarget;
}

// Dispatches the in-page event `name`; without a detail none is attached.
export function dispatchUiEvent<N extends UiEventName>(name: N, detail?: UiEventDetails[N]): void {
  const init = detail === undefined ? undefined : { detail };
  page().dispatchEvent(new CustomEvent(name, init));
}

// Subscribes `handler` to the in-page event `name` until the returned
// function is called.
export function onUiEvent<N extends UiEventName>(
  name: N,
  handler: (detail: UiEventDetails[N]) => void,
): () => void {
  const target = page();
  const listener = (event: Event) => handler((event as CustomEvent).detail);
  target.addEventListener(name, listener);
  return () => target.removeEventListener(name, listener);
}

// Subscribes a component to the in-page event `name` for its lifetime,
// always calling the handler of its latest render.
export function useUiEvent<N extends UiEventName>(
  name: N,
  handler: (detail: UiEventDetails[N]) => void,
): void {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => onUiEvent(name, (detail) => latest.current(detail)), [name]);
}

// Ends a shell-event subscription. `ready` settles when subscribing has
// completed: true while the subscription holds, false when it failed or
// was ended before it completed.
export type Unlisten = (() => void) & { ready: Promise<boolean> };

// Subscribes `handler` to the shell event `name` and returns at once the
// function that ends the subscription. Subscribing completes later; ended
// before that, the subscription is dropped the moment it completes, so a
// screen that went away never keeps a listener. A subscription that fails
// leaves nothing behind: the screen simply receives no events.
export function listenShellEvent<T = unknown>(
  name: string,
  handler: (event: ShellEvent<T>) => void,
): Unlisten {
  let ended = false;
  let stop: (() => void) | null = null;
  const ready = currentBridge()
    .listen(name, (event) => {
      if (!ended) handler(event as ShellEvent<T>);
    })
    .then(
      (unlisten) => {
        if (ended) {
          unlisten();
          return false;
        }
        stop = unlisten;
        return true;
      },
      (failure: unknown) => {
        console.warn(`Listening for ${name} failed:`, failure);
        return false;
      },
    );
  const end = () => {
    if (ended) return;
    ended = true;
    stop?.();
    stop = null;
  };
  return Object.assign(end, { ready });
}

// Sends the shell event `name` to every window, or to the window `label`.
export async function emitShellEvent(name: string, payload: unknown, label?: string) {
  const bridge = currentBridge();
  if (label === undefined) await bridge.builtin("events", "emit", { event: name, payload });
  else await bridge.builtin("events", "emit-to", { target: label, event: name, payload });
}
