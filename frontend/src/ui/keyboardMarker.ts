// The keyboard marker: `data-keyboard` on the document element while the
// last input was a key press, so rows and chips can show their focus style
// on plain focus too. Listened for on the window in the capturing phase,
// ahead of every handler of the page.

// Modifier keys alone never set the marker. Linux reports the command key
// as "Meta" (or "OS"/"Super") and the right Alt of many layouts as
// "AltGraph".
const kModifierKeys = new Set([
  "Meta", "OS", "Super", "Hyper", "Control", "Alt", "AltGraph", "Shift", "CapsLock",
]);

/** Whether a key press with this `KeyboardEvent.key` sets the marker. */
export function setsKeyboardMarker(key: string): boolean {
  return !kModifierKeys.has(key);
}

/** Installs the marker on `win`'s document; answers a function that removes it. */
export function installKeyboardMarker(win: Window): () => void {
  const root = win.document.documentElement;
  const onKey = (event: KeyboardEvent) => {
    if (setsKeyboardMarker(event.key)) root.setAttribute("data-keyboard", "");
  };
  const onPointer = () => root.removeAttribute("data-keyboard");
  win.addEventListener("keydown", onKey, true);
  win.addEventListener("pointerdown", onPointer, true);
  return () => {
    win.removeEventListener("keydown", onKey, true);
    win.removeEventListener("pointerdown", onPointer, true);
  };
}
