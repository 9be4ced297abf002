// @vitest-environment happy-dom
// The in-place name field: what a submit decides, where the caret goes,
// and the keys, clicks and blurs a person gives it.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { NameField, decideName } from "../src/ui/NameField";
import { focusRange, useNameInput, type FocusMode } from "../src/ui/useNameInput";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let host: HTMLElement;
let log: string[];

beforeEach(() => {
  log = [];
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = "";
});

const noDots = (name: string) => (name.includes(".") ? "Names can't hold a dot." : null);

function renderField(props: { initialValue?: string; validate?: typeof noDots; focusMode?: FocusMode } = {}) {
  act(() =>
    root.render(
      // The row under the field: clicks and keys must not reach it.
      <div onClick={() => log.push("row click")} onKeyDown={() => log.push("row key")}>
        <NameField
          initialValue={props.initialValue ?? "Plan"}
          onSubmit={(name) => log.push(`submit ${name}`)}
          onCancel={() => log.push("cancel")}
          placeholder="Name"
          className="folder-name"
          focusMode={props.focusMode}
          validate={props.validate}
        />
      </div>,
    ),
  );
  return host.querySelector<HTMLInputElement>("input")!;
}

function type(input: HTMLInputElement, text: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function press(input: HTMLInputElement, key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
  act(() => void input.dispatchEvent(event));
  return event;
}

function leave(input: HTMLInputElement) {
  act(() => void input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
}

describe("what a submit of the typed text decides", () => {
  const cases: [string, string, ReturnType<typeof decideName>][] = [
    ["", "Plan", { kind: "cancel" }],
    ["   ", "Plan", { kind: "cancel" }],
    ["Plan", "Plan", { kind: "cancel" }],
    ["  Plan\t", "Plan", { kind: "cancel" }],
    ["  Plans ", "Plan", { kind: "submit", name: "Plans" }],
    ["plan", "Plan", { kind: "submit", name: "plan" }],
    ["a.b", "Plan", { kind: "refuse", message: "Names can't hold a dot." }],
    ["Plan", "", { kind: "submit", name: "Plan" }],
  ];
  it.each(cases)("%j (first %j) → %j", (text, initial, decision) => {
    expect(decideName(text, initial, noDots)).toEqual(decision);
  });
});

describe("where the caret goes when the field opens", () => {
  it.each<[FocusMode, [number, number]]>([
    ["select", [0, 4]],
    ["end", [4, 4]],
    ["start", [0, 0]],
    ["", [0, 0]],
  ])("focus mode %j places the caret at %j", (mode, range) => {
    expect(focusRange(mode, 4)).toEqual(range);
    const input = renderField({ focusMode: mode });
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual(range);
  });
});

describe("the name field", () => {
  it("submits the trimmed name once, on Enter, and not again when the row goes", () => {
    const input = renderField();
    expect(input.className).toBe("inline-name-input folder-name");
    expect(input.placeholder).toBe("Name");
    type(input, "  Roadmap  ");
    expect(press(input, "Enter").defaultPrevented).toBe(true);
    leave(input);
    expect(log).toEqual(["submit Roadmap"]);
  });

  it.each<[string, string, string[]]>([
    ["Enter on an unchanged name", "Enter", ["cancel"]],
    ["Escape", "Escape", ["cancel"]],
  ])("cancels on %s, without a rename", (_, key, expected) => {
    const input = renderField();
    if (key === "Escape") type(input, "Other");
    expect(press(input, key).defaultPrevented).toBe(true);
    leave(input);
    expect(log).toEqual(expected);
    expect(input.value).toBe("Plan");
  });

  it("leaves Enter to an input method that is composing", () => {
    const input = renderField();
    type(input, "名前");
    expect(press(input, "Enter", { isComposing: true }).defaultPrevented).toBe(false);
    expect(log).toEqual([]);
    press(input, "Enter");
    expect(log).toEqual(["submit 名前"]);
  });

  it("keeps clicks and every key press inside the field", () => {
    const input = renderField();
    act(() => input.click());
    press(input, "a");
    press(input, "Delete");
    expect(log).toEqual([]);
  });

  it("keeps a refused name open with its reason until the next edit", () => {
    const input = renderField({ validate: noDots });
    expect(input.parentElement!.className).toBe("inline-name-field");
    type(input, "v1.2");
    press(input, "Enter");
    const hint = host.querySelector(".inline-name-hint")!;
    expect([hint.textContent, hint.getAttribute("role")]).toEqual(["Names can't hold a dot.", "alert"]);
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(input.getAttribute("aria-describedby")).toBe(hint.id);
    expect(log).toEqual([]);

    type(input, "v1.2 ");
    expect(host.querySelector(".inline-name-hint")).toBeNull();
    expect(input.hasAttribute("aria-invalid")).toBe(false);
    type(input, "v1-2");
    press(input, "Enter");
    expect(log).toEqual(["submit v1-2"]);
  });

  it.each<[string, string, string[]]>([
    ["a valid name", "Roadmap", ["submit Roadmap"]],
    ["a name that fails its check", "v1.2", ["cancel"]],
    ["the unchanged name", "Plan", ["cancel"]],
  ])("on leaving with %s: %j", (_, text, expected) => {
    const input = renderField({ validate: noDots });
    type(input, text);
    leave(input);
    leave(input);
    expect(log).toEqual(expected);
    expect(host.querySelector(".inline-name-hint")).toBeNull();
  });

  it("leaves a refused name to be fixed, then discards it on leaving", () => {
    const input = renderField({ validate: noDots });
    type(input, "v1.2");
    press(input, "Enter");
    leave(input);
    expect(log).toEqual(["cancel"]);
  });
});

describe("the name input's state", () => {
  function Field({ active, onSubmit }: { active: boolean; onSubmit: (v: string) => boolean | void }) {
    const field = useNameInput({
      initial: "Draft",
      onSubmit,
      onCancel: () => log.push("cancel"),
      active,
    });
    return <input {...field.inputProps} />;
  }

  it("starts again from the first text each time it becomes active", () => {
    const submitted = (v: string) => void log.push(`submit ${v}`);
    act(() => root.render(<Field active={true} onSubmit={submitted} />));
    const input = host.querySelector("input")!;
    type(input, "Final");
    press(input, "Enter");
    act(() => root.render(<Field active={false} onSubmit={submitted} />));
    leave(input);  // an inactive field ignores the focus leaving
    act(() => root.render(<Field active={true} onSubmit={submitted} />));
    expect(input.value).toBe("Draft");
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 5]);
    press(input, "Enter");
    expect(log).toEqual(["submit Final", "submit Draft"]);
  });

  it("stays open when the owner refuses the text, and lets keys through by default", () => {
    let refuse = true;
    const outer: string[] = [];
    act(() =>
      root.render(
        <div onKeyDown={() => outer.push("key")}>
          <Field active={true} onSubmit={(v) => (log.push(`try ${v}`), !refuse)} />
        </div>,
      ),
    );
    const input = host.querySelector("input")!;
    press(input, "Enter");
    refuse = false;
    press(input, "Enter");
    press(input, "Enter");
    expect(log).toEqual(["try Draft", "try Draft"]);
    expect(outer).toEqual(["key", "key", "key"]);
  });
});
