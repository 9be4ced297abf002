// Drag regions: the parts of a page that move its window, as a title bar
// does. An element marked `data-drag-region` moves the window when pressed
// with the main button and toggles maximise on a double click; controls
// inside it (buttons, fields, links, or anything marked `data-no-drag`)
// keep their own clicks.
import { appWindow } from "./backend";

export type DragAction = "drag" | "toggle-maximize";

// What a button press does: the window drag, the maximise toggle (the
// second press of a double click) or nothing.
export interface Press {
  button: number;
  detail: number;  // the click count
  target: EventTarget | null;
}

// What keeps its own presses inside a drag region: controls, tabs and
// whatever is dragged itself.
const kControls = [
  "button", "a[href]", "input", "textarea", "select", "[contenteditable]",
  "[role=button]", "[role=tab]", "[draggable=true]", "[data-no-drag]",
].join(", ");

export function dragActionFor(press: Press): DragAction | null {
  if (press.button !== 0) return null;
  const target = press.target as Element | null;
  if (!target || typeof target.closest !== "function") return null;
  const region = target.closest("[data-drag-region]");
  if (!region) return null;
  const control = target.closest(kControls);
  if (control && region.contains(control)) return null;
  if (press.detail === 2) return "toggle-maximize";
  return press.detail <= 1 ? "drag" : null;
}

// Makes the marked regions of `doc` move the window; answers the function
// that stops it.
export function installDragRegions(doc: Document): () => void {
  const onPress = (event: MouseEvent) => {
    const action = dragActionFor(event);
    if (!action) return;
    const done = action === "drag" ? appWindow.startDragging() : appWindow.dragRegionToggleMaximize();
    done.catch((failure: unknown) => console.warn("Moving the window failed:", failure));
  };
  doc.addEventListener("mousedown", onPress);
  return () => doc.removeEventListener("mousedown", onPress);
}
