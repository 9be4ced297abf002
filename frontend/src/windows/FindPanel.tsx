// The find panel: the search palette on its own.
import { usePanelTheme } from "../app/useTheme";

export function FindPanel() {
  usePanelTheme();
  return <div className="panel panel--find" />;
}
