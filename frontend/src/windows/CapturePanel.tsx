// The Quick Capture panel: a small editor whose text becomes an Inbox note.
import { usePanelTheme } from "../app/useTheme";

export function CapturePanel() {
  usePanelTheme();
  return <div className="panel panel--capture" />;
}
