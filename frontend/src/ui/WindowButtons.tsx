// The window's own buttons (the window has no system frame): close,
// minimise and maximise, through the shell's window operations.
import { currentBridge } from "../shell/backend";

type WindowOperation = "close" | "minimize" | "toggle-maximize";

function windowOperation(operation: WindowOperation): void {
  currentBridge()
    .builtin("window", operation, {})
    .catch((failure: unknown) => console.warn(`Window ${operation} failed:`, failure));
}

const kButtons: { operation: WindowOperation; label: string; modifier: string }[] = [
  { operation: "close", label: "Close", modifier: "close" },
  { operation: "minimize", label: "Minimize", modifier: "minimize" },
  { operation: "toggle-maximize", label: "Zoom", modifier: "zoom" },
];

export function WindowButtons() {
  return (
    <div className="window-buttons">
      {kButtons.map(({ operation, label, modifier }) => (
        <button
          key={operation}
          type="button"
          className={`window-button window-button--${modifier}`}
          aria-label={label}
          title={label}
          onClick={() => windowOperation(operation)}
        />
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
