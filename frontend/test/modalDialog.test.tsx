// @vitest-environment happy-dom
// The modal dialog shell: the focus it keeps inside, the keys and clicks
// that close it, and the focus it hands back; the vault prompt inside it.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ModalDialog, trappedFocusTarget } from "../src/ui/ModalDialog";
import { VaultPrompt } from "../src/ui/VaultPrompt";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let log: string[];

beforeEach(() => {
  log = [];
  document.body.innerHTML = `<button id="opener">Open</button><div id="host"></div>`;
  root = createRoot(document.getElementById("host")!);
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = "";
});

const byId = (id: string) => document.getElementById(id)!;

function press(key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  act(() => void (document.activeElement ?? document.body).dispatchEvent(event));
  return event;
}

function showDialog(children = (
  <>
    <button id="first">One</button>
    <button id="off" disabled>Off</button>
    <input id="middle" />
    <span id="skipped" tabIndex={-1} />
    <button id="last">Two</button>
  </>
)) {
  byId("opener").focus();
  act(() =>
    root.render(
      <ModalDialog onClose={() => log.push("close")} overlayClassName="overlay" panelClassName="panel">
        {children}
      </ModalDialog>,
    ),
  );
  return document.querySelector<HTMLElement>(".panel")!;
}

describe("where Tab goes inside the dialog", () => {
  // [focused element, Shift held, the element the focus goes to; null: the
  // browser's own order inside the panel]
  const cases: [string, boolean, string | null][] = [
    ["first", false, null],
    ["middle", false, null],
    ["last", false, "first"],
    ["opener", false, "first"],  // from outside
    ["first", true, "last"],
    ["last", true, null],
    ["panel", true, "last"],
    ["opener", true, "last"],
  ];
  it.each(cases)("Tab from #%s (Shift %j) → %j", (from, backwards, to) => {
    const panel = showDialog();
    const active = from === "panel" ? panel : byId(from);
    expect(trappedFocusTarget(panel, active, backwards)?.id ?? null).toBe(to);
  });

  it("keeps Tab in the panel and lets nothing leave an empty one", () => {
    showDialog();
    byId("last").focus();
    expect(press("Tab").defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe("first");
    expect(press("Tab", { shiftKey: true }).defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe("last");
    act(() => root.unmount());
    root = createRoot(byId("host"));
    const panel = showDialog(<p>Only words.</p>);
    expect(press("Tab").defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(panel);
  });
});

describe("opening and closing the dialog", () => {
  it("takes the focus, and gives it back to the opener when it goes", () => {
    const panel = showDialog();
    expect(document.activeElement).toBe(panel);
    expect([panel.getAttribute("role"), panel.getAttribute("aria-modal")]).toEqual(["dialog", "true"]);
    act(() => root.render(null));
    expect(document.activeElement?.id).toBe("opener");
  });

  it("closes on Escape and on the overlay, not on the panel or a handled Escape", () => {
    const panel = showDialog();
    const outer: string[] = [];
    const listen = () => outer.push("key");
    document.addEventListener("keydown", listen);
    act(() => panel.click());
    expect(log).toEqual([]);
    act(() => document.querySelector<HTMLElement>(".overlay")!.click());
    expect(log).toEqual(["close"]);

    const handled = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    handled.preventDefault();
    act(() => void panel.dispatchEvent(handled));
    expect(log).toEqual(["close"]);
    expect(press("Escape").defaultPrevented).toBe(true);
    expect(log).toEqual(["close", "close"]);
    expect(outer).toEqual(["key"]);  // the handled one; the dialog's Escape stops there
    document.removeEventListener("keydown", listen);
  });
});

describe("the vault prompt", () => {
  it("names the folder, offers three answers, and focuses making a folder inside", async () => {
    act(() =>
      root.render(
        <VaultPrompt
          path="/home/ann/Downloads/"
          counts={{ folders: 1, files: 0, notes: 0, capped: false }}
          onInside={() => log.push("inside")}
          onAnyway={() => log.push("anyway")}
          onCancel={() => log.push("cancel")}
        />,
      ),
    );
    expect(document.querySelector(".vault-prompt__title")?.textContent).toBe(
      "Use “Downloads” for your notes?",
    );
    expect(document.querySelector(".vault-prompt__body")?.textContent).toMatch(
      /^It holds 1 folder and 0 other files, but no notes\. /,
    );
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".vault-prompt__button")];
    expect(buttons.map((b) => b.textContent)).toEqual([
      "Cancel",
      "Use “Downloads” anyway",
      "Create a Velmo folder inside",
    ]);
    await act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(null))));
    expect(document.activeElement).toBe(buttons[2]);
    buttons.forEach((b) => act(() => b.click()));
    press("Escape");
    expect(log).toEqual(["cancel", "anyway", "inside", "cancel"]);
  });
});
