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

const kModifierSymbols: [string, readonly string[]][] = [
  ["⌘", ["cmdorctrl", "commandorcontrol", "cmd", "command", "super", "meta"]],
  ["⌃", ["ctrl", "control"]],
  ["⌥", ["alt", "option"]],
  ["⇧", ["shift"]],
];

const kNamedKeys: Record<string, string> = {
  Space: "Space", Enter: "↩", Tab: "⇥", Backspace: "⌫", Delete: "⌦",
  ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→",
  Comma: ",", Period: ".", Slash: "/", Semicolon: ";", Quote: "'",
  BracketLeft: "[", BracketRight: "]", Backslash: "\\", Backquote: "`",
  Minus: "-", Equal: "=", Home: "Home", End: "End", PageUp: "Page Up", PageDown: "Page Down",
};

function keySymbol(key: string): string {
  if (Object.hasOwn(kNamedKeys, key)) return kNamedKeys[key];
  if (/^Key[A-Za-z]$/.test(key)) return key.slice(3).toUpperCase();
  if (/^Digit\d$/.test(key)) return key.slice(5);
  return key.toUpperCase();
}

// An accelerator ("CmdOrCtrl+Alt+N") as people read it: its modifier
// symbols in the order ⌘ ⌃ ⌥ ⇧, then its key ("⌘⌥N").
export function acceleratorSymbols(accelerator: string): string {
  const parts = accelerator.split("+").filter((part) => part !== "");
  const key = parts.pop() ?? "";
  const held = new Set(parts.map((part) => part.toLowerCase()));
  const symbols = kModifierSymbols
    .filter(([, names]) => names.some((name) => held.has(name)))
    .map(([symbol]) => symbol);
  return symbols.join("") + keySymbol(key);
}
