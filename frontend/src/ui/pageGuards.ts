// The page-wide attributes and guards every window installs at start, for
// the style sheet and for safe pointer and keyboard behaviour.
import { installFileDropGuard } from "./fileDropGuard";
import { installKeyboardMarker } from "./keyboardMarker";
import { installScrollbarProbe } from "./scrollbarProbe";
import { installSelectionClearing } from "./selectionClearing";

/** Installs them all on `win`; answers a function that removes them. */
export function installPageGuards(win: Window): () => void {
  const removers = [
    installKeyboardMarker(win),
    installFileDropGuard(win),
    installSelectionClearing(win),
    installScrollbarProbe(win),
  ];
  return () => removers.forEach((remove) => remove());
}
