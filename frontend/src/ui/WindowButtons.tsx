// The window's own buttons (the window has no system frame): close,
// minimise and maximise, through the shell's window operations.
import { appWindow } from "../shell/backend";

type WindowOperation = "close" | "minimize" | "toggle-maximize";

const kOperations: Record<WindowOperation, () => Promise<null>> = {
  close: appWindow.close,
  minimize: appWindow.minimize,
  "toggle-maximize": appWindow.toggleMaximize,
};

function windowOperation(operation: WindowOperation): void {
  kOperations[operation]().catch((failure: unknown) =>
    console.warn(`Window ${operation} failed:`, failure));
}

const kButtons: { operation: WindowOperation; label: string; colour: string; icon: string }[] = [
  { operation: "close", label: "Close window", colour: "red", icon: "M3 3l4 4M7 3l-4 4" },
  { operation: "minimize", label: "Minimize window", colour: "yellow", icon: "M2.5 5h5" },
  {
    operation: "toggle-maximize",
    label: "Toggle maximize",
    colour: "green",
    icon: "M3 7V3.6L6.4 7zM7 3v3.4L3.6 3z",
  },
];

export function WindowButtons() {
  return (
    <div className="traffic-lights">
      {kButtons.map(({ operation, label, colour, icon }) => (
        <button
          key={operation}
          type="button"
          className={`dot ${colour}`}
          aria-label={label}
          onClick={() => windowOperation(operation)}
        >
          <svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true">
            <path d={icon} />
          </svg>
        </button>
      ))}
    </div>
  );
}

// The title row of a screen without tabs: a drag region with the window
// buttons.
export function TitleRow() {
  return (
    <div className="title-row" data-drag-region="">
      <WindowButtons />
    </div>
  );
}
