// The window's toasts: a stack at the foot of the window fed by the
// in-page event "velmo:toast".
import { useEffect, useState, useSyncExternalStore } from "react";
import { useUiEvent, uiEvents } from "../shell/events";
import { forgetToastAction, runToastAction } from "../shell/toasts";
import { ToastList } from "./toastList";

function makeList(): ToastList {
  return new ToastList({
    runAction: runToastAction,
    forgetAction: forgetToastAction,
    setTimer: (callback, ms) => window.setTimeout(callback, ms),
    clearTimer: (timer) => window.clearTimeout(timer as number),
  });
}

export function ToastView() {
  const [list] = useState(makeList);
  const toasts = useSyncExternalStore(
    (listener) => list.subscribe(listener),
    () => list.current(),
  );
  useUiEvent(uiEvents.toast, (request) => list.add(request));
  useEffect(() => () => list.close(), [list]);

  if (toasts.length === 0) return null;
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.number} className={`toast toast--${toast.kind}`}>
          <span className="toast__message">{toast.message}</span>
          {toast.action && (
            <button type="button" className="toast-action" onClick={() => void list.act(toast.number)}>
              {toast.action.label}
            </button>
          )}
          {toast.persistent && (
            <button
              type="button"
              className="toast-close"
              aria-label="Dismiss"
              onClick={() => list.dismiss(toast.number)}
            >
              ×
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
