// @vitest-environment happy-dom
// How an editor takes in its owner's text: switches of document, the
// cursor memory, external edits that keep the person's place, reveals and
// the focus rule. The view runs without layout here; scrolling and
// painting are the browser test's.
import { undo } from "@codemirror/commands";
import { Text } from "@codemirror/state";
import { afterEach, describe, expect, it } from "vitest";
import { CursorMemory } from "../src/editor/cursorMemory";
import { mayTakeFocus } from "../src/editor/focus";
import { userInteracted } from "../src/editor/interaction";
import { codeLanguageFor } from "../src/editor/languages";
import { revealTarget } from "../src/editor/reveal";
import { EditorSession, type SessionSettings } from "../src/editor/session";

const sessions: EditorSession[] = [];

afterEach(() => {
  while (sessions.length) sessions.pop()!.dispose();
  document.body.innerHTML = "";
});

function editor(overrides: Partial<SessionSettings> = {}) {
  const changes: string[] = [];
  const parent = document.createElement("div");
  document.body.append(parent);
  const session = new EditorSession(parent, {
    mode: "full",
    placeholder: "",
    value: "",
    docId: "doc-0",
    notePath: "",
    noteList: [],
    adapters: {},
    wikilinkHandler: null,
    // An inactive editor never takes the focus: the test page's selection
    // events arrive in the middle of the view's own updates.
    isActiveTab: false,
    spellcheck: true,
    onChange: (text) => changes.push(text),
    memory: new CursorMemory(),
    ...overrides,
  });
  sessions.push(session);
  return { session, view: session.view, changes };
}

// The person types `text` at `at`.
function type(view: EditorSession["view"], at: number, text: string) {
  view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length },
    userEvent: "input.type" });
}

const kA = "Alpha note\n" + "a line of alpha text\n".repeat(10);
const kB = "Beta note\nbeta body\n";

describe("loading text into the editor", () => {
  it("A → B → A restores A's cursor, and undo never brings back B", () => {
    const { session, view, changes } = editor({ value: kA, docId: "a1", notePath: "A.md" });
    view.dispatch({ selection: { anchor: 120 }, userEvent: "select" });
    // The tab reads B: first a render without its note, then its text.
    session.load("", "b1", "B.md");
    session.load(kB, "b1", "B.md");
    expect(view.state.doc.toString()).toBe(kB);
    expect(view.state.selection.main.head).toBe(0);
    type(view, 4, " typed");
    // A deletion is what an undo mapped into another text would bring back.
    view.dispatch({ changes: { from: 0, to: 5 }, userEvent: "delete.backward" });
    session.load("", "a2", "A.md");
    session.load(kA, "a2", "A.md");
    expect(view.state.doc.toString()).toBe(kA);
    expect(view.state.selection.main.head).toBe(120);
    expect(view.state.field(userInteracted)).toBe(false);
    undo(view);
    expect(view.state.doc.toString()).toBe(kA);
    // Only the person's typing was reported.
    expect(changes).toEqual(["Beta typed note\nbeta body\n", "typed note\nbeta body\n"]);
  });

  it("forgets nothing when the old text is still passed with the new document", () => {
    const memory = new CursorMemory();
    memory.remember("B.md", { anchor: 7, scrollTop: 0 });
    const { session, view } = editor({ value: kA, docId: "a", notePath: "A.md", memory });
    session.load(kA, "b", "B.md");
    session.load(kB, "b", "B.md");
    expect(view.state.selection.main.head).toBe(7);
  });

  it("remembers a note only once the person acted in it", () => {
    const memory = new CursorMemory();
    const { session, view } = editor({ value: kA, docId: "a", notePath: "A.md", memory });
    session.load(kB, "b", "B.md");
    expect(memory.recall("A.md")).toBeNull();
    view.dispatch({ selection: { anchor: 5 }, userEvent: "select" });
    session.dispose();
    sessions.pop();
    expect(memory.recall("B.md")).toEqual({ anchor: 5, scrollTop: 0 });
    // A new editor for that note starts where it was left.
    const again = editor({ value: kB, docId: "b2", notePath: "B.md", memory });
    expect(again.view.state.selection.main.head).toBe(5);
  });

  it("applies outside text as small edits that keep the cursor and the undo history", () => {
    const { session, view, changes } = editor({ value: "one\ntwo\nthree\n", docId: "d" });
    type(view, 8, "2");  // "one\ntwo\n2three\n", cursor after the 2
    session.load("ONE\ntwo\n2three\n", "d", "");
    expect(view.state.doc.toString()).toBe("ONE\ntwo\n2three\n");
    expect(view.state.selection.main.head).toBe(9);
    undo(view);
    expect(view.state.doc.toString()).toBe("ONE\ntwo\nthree\n");
    expect(changes).toEqual(["one\ntwo\n2three\n", "ONE\ntwo\nthree\n"]);
  });

  it.each([
    ["only trailing line breaks differ", "text\n\n\n", "text\n"],
    ["the editor lacks the final break", "text", "text\n"],
    ["a private-use marker", "text\uE000\n", "text\n"],
  ])("leaves the editor alone when %s", (_name, shown, arriving) => {
    const { session, view } = editor({ value: shown, docId: "d" });
    const before = view.state;
    session.load(arriving, "d", "");
    expect(view.state).toBe(before);
  });

  it("cleans what it loads: nbsp lines outside code, markers, line endings", () => {
    const { view } = editor({ value: "a\r\n&nbsp;\r\n```\r\n&nbsp;\r\n```\r\nb\uE000" });
    expect(view.state.doc.toString()).toBe("a\n\n```\n&nbsp;\n```\nb");
  });

  it("puts the cursor at the end of a blank text, else at the start", () => {
    expect(editor({ value: "\n\n  " }).view.state.selection.main.head).toBe(4);
    expect(editor({ value: "words" }).view.state.selection.main.head).toBe(0);
  });

  it("reports setMarkdown like typing, with the cursor at the start", () => {
    const { session, view, changes } = editor({ value: "old" });
    session.setMarkdown("new\r\ntext");
    expect(changes).toEqual(["new\ntext"]);
    expect(view.state.selection.main.head).toBe(0);
  });
});

describe("reveal requests", () => {
  it("waits for its line and acts once per nonce", () => {
    const { session, view } = editor({ value: "", docId: "d" });
    session.setReveal({ line: 2, text: "target", nonce: 1 });
    expect(view.state.selection.main.head).toBe(0);
    session.load("zero\none\nthe target line\nthree\n", "d", "");
    expect(view.state.selection.main.head).toBe("zero\none\nthe target line".length);
    view.dispatch({ selection: { anchor: 0 } });
    session.setReveal({ line: 2, text: "target", nonce: 1 });
    expect(view.state.selection.main.head).toBe(0);
  });

  it.each([
    ["the numbered line", { line: 1, text: "b" }, 2],
    ["a moved line, by its text", { line: 0, text: "c" }, 3],
    ["no text: the number alone", { line: 2, text: "" }, 3],
    ["a line past the end", { line: 9, text: "" }, null],
    ["text nowhere", { line: 0, text: "zz" }, null],
  ])("finds %s", (_name, request, expected) => {
    expect(revealTarget(Text.of(["a", "b", "c"]), { ...request, nonce: 0 })).toBe(expected);
  });
});

describe("the focus rule", () => {
  it("takes the focus only from nothing, the body, or what the person cannot reach", () => {
    document.body.innerHTML = `
      <div id="editor"><span id="inside"></span></div>
      <input id="field">
      <div inert><button id="inert"></button></div>
      <div data-drawer><button id="closed"></button></div>
      <div data-drawer class="open"><button id="open"></button></div>`;
    const editorElement = document.getElementById("editor")!;
    const cases: [Element | null, boolean][] = [
      [null, true],
      [document.body, true],
      [document.getElementById("inside"), false],
      [document.getElementById("field"), false],
      [document.getElementById("inert"), true],
      [document.getElementById("closed"), true],
      [document.getElementById("open"), false],
    ];
    for (const [active, expected] of cases) {
      expect(mayTakeFocus(active, editorElement, document.body)).toBe(expected);
    }
  });
});

describe("fenced code languages", () => {
  it.each([
    ["js", "JavaScript"],
    ["Python {.class}", "Python"],
    ["  ts", "TypeScript"],
    ["c++", "C++"],
    ["unknownlang", null],
    ["", null],
  ])("%s", (info, expected) => {
    expect(codeLanguageFor(info)?.name ?? null).toBe(expected);
  });
});
