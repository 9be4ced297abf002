// The modifier keys as every key rule of the page reads them. Shortcuts
// are designed around four modifiers; here the primary one (⌘) is the Ctrl
// key, ⌃ the Super key, ⌥ Alt and ⇧ Shift, so that ⌘Z is Ctrl+Z and ⌃⌘A is
// Ctrl+Super+A, never a plain Ctrl+A.

export interface Modifiers {
  command: boolean;  // ⌘: Ctrl
  control: boolean;  // ⌃: Super
  option: boolean;   // ⌥: Alt
  shift: boolean;    // ⇧
}

type KeyState = Pick<KeyboardEvent, "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

export function modifiers(event: KeyState): Modifiers {
  return {
    command: event.ctrlKey,
    control: event.metaKey,
    option: event.altKey,
    shift: event.shiftKey,
  };
}

// ⌘ with no other modifier.
export function commandAlone(event: KeyState): boolean {
  const m = modifiers(event);
  return m.command && !m.control && !m.option && !m.shift;
}
