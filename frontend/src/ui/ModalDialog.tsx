// The modal dialog shell: an overlay over the window and a panel that holds
// the focus until it closes, then hands it back.
import { useEffect, useRef, type ReactNode } from "react";

const kFocusable =
  "button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), " +
  "textarea:not([disabled]), [tabindex]:not([tabindex='-1'])";

// The next element Tab (or Shift+Tab) moves to inside `panel`, or null when
// nothing there takes the focus.
export function trappedFocusTarget(
  panel: HTMLElement,
  active: Element | null,
  backwards: boolean,
): HTMLElement | null {
  const items = [...panel.querySelectorAll<HTMLElement>(kFocusable)].filter((el) => el !== panel);
  if (items.length === 0) return null;
  const first = items[0];
  const last = items[items.length - 1];
  const inside = active !== null && panel.contains(active) && active !== panel;
  if (backwards) return !inside || active === first ? last : null;
  return !inside || active === last ? first : null;
}

export function ModalDialog({
  onClose,
  overlayClassName,
  panelClassName,
  children,
}: {
  onClose: () => void;
  overlayClassName: string;
  panelClassName: string;
  children: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    panel.current?.focus({ preventScroll: true });
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        if (event.defaultPrevented) return;
        event.preventDefault();
        event.stopPropagation();
        close.current();
        return;
      }
      if (event.key !== "Tab" || !panel.current) return;
      const target = trappedFocusTarget(panel.current, document.activeElement, event.shiftKey);
      const items = panel.current.querySelectorAll(kFocusable);
      if (target) {
        event.preventDefault();
        target.focus();
      } else if (items.length === 0) {
        event.preventDefault();
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      if (previous && previous.isConnected) previous.focus({ preventScroll: true });
    };
  }, []);

  return (
    <div className={overlayClassName} onClick={() => close.current()}>
      <div
        ref={panel}
        className={panelClassName}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
      >
        {children}
      </div>
    </div>
  );
}
