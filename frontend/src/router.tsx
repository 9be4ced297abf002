// Picks the window's root from the page address: one page serves the main
// window, the find panel ("?find") and the Quick Capture panel ("?capture").
import { StrictMode, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { setBridge } from "./shell/backend";
import { pickBridge } from "./shell/bridge";
import { installDragRegions } from "./shell/dragRegion";
import { installTestingHooks } from "./shell/testing";
import { installPageGuards } from "./ui/pageGuards";
import { CapturePanel } from "./windows/CapturePanel";
import { FindPanel } from "./windows/FindPanel";
import { MainWindow } from "./windows/MainWindow";

export type WindowKind = "main" | "find" | "capture";

export function windowKind(search: string): WindowKind {
  const params = new URLSearchParams(search);
  if (params.has("capture")) return "capture";
  if (params.has("find")) return "find";
  return "main";
}

const roots: Record<WindowKind, () => ReactElement> = {
  main: () => <MainWindow />,
  find: () => <FindPanel />,
  capture: () => <CapturePanel />,
};

export function route(): void {
  const kind = windowKind(window.location.search);
  if (kind === "find") document.documentElement.setAttribute("data-window", "find");
  // Before the first render, so the page's own handlers come after them.
  installPageGuards(window);
  // The window's label is its kind: the back end knows the calling window.
  const { bridge, transport } = pickBridge(window, kind);
  setBridge(bridge);
  if (transport === "loopback") installTestingHooks(window);
  installDragRegions(document);
  const element = document.getElementById("root");
  if (!element) {
    console.error("Root element not found!");
    return;
  }
  createRoot(element).render(<StrictMode>{roots[kind]()}</StrictMode>);
}
