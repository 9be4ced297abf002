// @vitest-environment happy-dom
// Drag regions: a press on a marked region moves the window, a double
// click toggles maximise, controls inside keep their clicks.
import { afterEach, describe, expect, it } from "vitest";
import { setBridge } from "../src/shell/backend";
import { absentBridge, type Bridge } from "../src/shell/bridge";
import { dragActionFor, installDragRegions } from "../src/shell/dragRegion";

afterEach(() => {
  setBridge(absentBridge());
  document.body.innerHTML = "";
});

function page() {
  document.body.innerHTML = `
    <header data-drag-region id="bar">
      <span id="title">Note</span>
      <button id="close"><svg id="icon"></svg></button>
      <div data-no-drag id="tabs"><span id="tab">a.md</span></div>
      <div role="tab" draggable="true" id="strip-tab"><span id="strip-tab-name">b.md</span></div>
    </header>
    <main id="page"><p id="text">body</p></main>`;
  return (id: string) => document.getElementById(id)!;
}

describe("which press moves the window", () => {
  // [element, button, click count, action]
  const cases: [string, number, number, string | null][] = [
    ["bar", 0, 1, "drag"],
    ["title", 0, 1, "drag"],
    ["title", 0, 2, "toggle-maximize"],
    ["title", 0, 3, null],
    ["title", 2, 1, null],        // the context menu's button
    ["icon", 0, 1, null],         // inside a button
    ["tab", 0, 1, null],          // inside a region marked as no drag
    ["strip-tab-name", 0, 1, null],  // a tab, which drags itself to reorder
    ["strip-tab-name", 0, 2, null],
    ["text", 0, 1, null],         // outside every region
  ];
  it.each(cases)("a press on #%s (button %i, count %i) gives %j", (id, button, detail, action) => {
    const byId = page();
    expect(dragActionFor({ button, detail, target: byId(id) })).toBe(action);
  });
});

describe("installed on a page", () => {
  it("sends the window's drag and maximise toggle for the marked region only", async () => {
    const byId = page();
    const sent: string[] = [];
    const bridge: Bridge = {
      ...absentBridge(),
      builtin: async (service, operation) => {
        sent.push(`${service}:${operation}`);
        return null;
      },
    };
    setBridge(bridge);
    const stop = installDragRegions(document);
    const press = (id: string, detail: number) =>
      byId(id).dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0, detail }));
    press("title", 1);
    press("title", 2);
    press("close", 1);
    press("text", 1);
    stop();
    press("title", 1);
    await Promise.resolve();
    expect(sent).toEqual(["window:start-dragging", "window:drag-region-toggle-maximize"]);
  });
});
