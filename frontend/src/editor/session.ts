// One editor's life: the view, built once, and how it takes in text from
// its owner without disturbing the person (loading, cursor memory,
// reveals, focus), and tells the owner what the person changed.
import { closeCompletion } from "@codemirror/autocomplete";
import { history } from "@codemirror/commands";
import { Annotation, EditorSelection, EditorState, Transaction, type TransactionSpec } from "@codemirror/state";
import { EditorView, type ViewUpdate } from "@codemirror/view";
import { assemble, type EditorMode } from "./assembly";
import { pageCursorMemory, type CursorEntry, type CursorMemory } from "./cursorMemory";
import { mayTakeFocus } from "./focus";
import { resetInteraction, userInteracted } from "./interaction";
import { revealTarget, type RevealRequest } from "./reveal";
import {
  activeTabFacet,
  adaptersFacet,
  newSlots,
  noteListFacet,
  notePathFacet,
  wikilinkHandlerFacet,
  type EditorAdapters,
  type EditorSlots,
  type WikilinkHandler,
} from "./slots";
import { spellcheckAttribute } from "./spellcheck";
import { cleanLoadedText, minimalEdits, normalizeLineEndings, normalizeText } from "./text";
import type { NoteSummary } from "../shell/records";

// Marks the changes that came from the owner's text, not from the person.
const external = Annotation.define<true>();

const kRefocusMs = 300;

function withoutTrailingBreaks(text: string): string {
  let end = text.length;
  while (end > 0 && text[end - 1] === "\n") end--;
  return end === text.length ? text : text.slice(0, end);
}

export interface SessionSettings {
  mode: EditorMode;
  placeholder: string;
  value: string;
  docId: string | undefined;
  notePath: string;
  noteList: readonly NoteSummary[];
  adapters: EditorAdapters;
  wikilinkHandler: WikilinkHandler | null;
  isActiveTab: boolean;
  spellcheck: boolean;
  onChange: ((text: string) => void) | null;
  memory?: CursorMemory;
}

// No document yet: the first text loaded is a switch from this.
const kNoDocument = Symbol("no document");

export class EditorSession {
  readonly view: EditorView;
  private readonly slots: EditorSlots = newSlots();
  private readonly memory: CursorMemory;
  private onChange: ((text: string) => void) | null;
  private docId: string | undefined | typeof kNoDocument = kNoDocument;
  private notePath: string;
  private active: boolean;
  private outgoingText: string | null = null;  // the text shown before the last switch
  private pendingRestore: CursorEntry | null = null;
  private reveal: RevealRequest | null = null;
  private revealed = new Set<number>();  // nonces acted on
  private scrollFrame = 0;
  private focusFrame = 0;
  private focusTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(parent: HTMLElement, settings: SessionSettings) {
    this.memory = settings.memory ?? pageCursorMemory;
    this.onChange = settings.onChange;
    this.notePath = settings.notePath;
    this.active = settings.isActiveTab;
    const state = EditorState.create({
      doc: "",
      extensions: assemble({
        mode: settings.mode,
        placeholder: settings.placeholder,
        slots: this.slots,
        noteList: settings.noteList,
        adapters: settings.adapters,
        wikilinkHandler: settings.wikilinkHandler,
        isActiveTab: settings.isActiveTab,
        notePath: settings.notePath,
        spellcheck: settings.spellcheck,
        onUpdate: (update) => this.reportChange(update),
      }),
    });
    this.view = new EditorView({ state, parent });
    this.load(settings.value, settings.docId, settings.notePath);
    this.focusIfAllowed();
  }

  private reportChange(update: ViewUpdate): void {
    if (!update.docChanged || !this.onChange) return;
    if (update.transactions.every((tr) => !tr.docChanged || tr.annotation(external))) return;
    this.onChange(update.state.doc.toString());
  }

  setOnChange(onChange: ((text: string) => void) | null): void {
    this.onChange = onChange;
  }

  interacted(): boolean {
    return this.view.state.field(userInteracted);
  }

  private whereThePersonIs(): CursorEntry {
    return { anchor: this.view.state.selection.main.head, scrollTop: this.view.scrollDOM.scrollTop };
  }

  private rememberCursor(): void {
    if (this.notePath !== "" && this.interacted()) {
      this.memory.remember(this.notePath, this.whereThePersonIs());
    }
  }

  // Takes in the owner's text. Within one document the smallest edits
  // that produce it are applied, keeping the cursor, scroll and undo
  // history; a new document replaces the text, starts a fresh history
  // and puts the cursor where the person last left that note.
  load(value: string, docId: string | undefined, notePath: string): void {
    const clean = cleanLoadedText(normalizeLineEndings(value));
    const current = this.view.state.doc.toString();
    const switched = docId !== this.docId;
    if (!switched && this.isSameText(clean, value, current)) {
      this.notePath = notePath;
      this.retryReveal();
      return;
    }
    if (switched) {
      if (this.docId !== kNoDocument) this.rememberCursor();
      this.pendingRestore = this.memory.recall(notePath);
      this.outgoingText = current;
      this.docId = docId;
    }
    this.notePath = notePath;
    // A render that still passes the old text is no arrival of the new one.
    let restore: CursorEntry | null = null;
    if (this.pendingRestore && clean !== "" && clean !== this.outgoingText) {
      restore = this.pendingRestore;
      this.pendingRestore = null;
      this.outgoingText = null;
    }
    if (!switched && !restore) {
      this.view.dispatch({
        changes: minimalEdits(current, clean),
        annotations: [external.of(true), Transaction.addToHistory.of(false)],
      });
    } else {
      this.replaceText(clean, restore, switched);
    }
    this.retryReveal();
    if (switched || value !== "") this.scheduleFocus();
  }

  // Whether `clean` brings nothing new: equal to the editor's text, or
  // different only in the trailing line breaks the saved form drops.
  private isSameText(clean: string, value: string, current: string): boolean {
    if (clean === current) return true;
    // Texts that differ before their trailing breaks never normalise alike;
    // this spares two passes over a long note's lines.
    if (withoutTrailingBreaks(clean) !== withoutTrailingBreaks(current) &&
        withoutTrailingBreaks(value) !== withoutTrailingBreaks(current)) return false;
    const shown = normalizeText(current);
    return shown === normalizeText(clean) || shown === normalizeText(value);
  }

  private replaceText(text: string, restore: CursorEntry | null, switched: boolean): void {
    const anchor = restore
      ? Math.min(restore.anchor, text.length)
      : /^\s*$/.test(text) ? text.length : 0;
    const replacement: TransactionSpec = {
      changes: { from: 0, to: this.view.state.doc.length, insert: text },
      selection: EditorSelection.cursor(anchor),
      annotations: [external.of(true), Transaction.addToHistory.of(false)],
    };
    if (switched) {
      // A history that another note's edits could be undone into is
      // dropped: the field leaves with its slot and comes back empty.
      replacement.effects = [this.slots.history.reconfigure([]), resetInteraction.of(null)];
      this.view.dispatch(replacement);
      this.view.dispatch({ effects: this.slots.history.reconfigure(history()) });
    } else {
      this.view.dispatch(replacement);
    }
    cancelAnimationFrame(this.scrollFrame);
    this.scrollFrame = 0;
    if (restore) {
      const { scrollTop } = restore;
      this.scrollFrame = requestAnimationFrame(() => {
        this.scrollFrame = 0;
        this.view.scrollDOM.scrollTop = scrollTop;
      });
    }
  }

  // Replaces the whole text as if the person did: recorded and reported.
  setMarkdown(text: string): void {
    const clean = cleanLoadedText(normalizeLineEndings(text));
    this.view.dispatch({
      changes: { from: 0, to: this.view.state.doc.length, insert: clean },
      selection: EditorSelection.cursor(0),
    });
  }

  getMarkdown(): string {
    return this.view.state.doc.toString();
  }

  // A request acted on once: now when its line is there, else whenever
  // new text arrives.
  setReveal(request: RevealRequest | null | undefined): void {
    if (!request || this.revealed.has(request.nonce)) return;
    this.reveal = request;
    this.retryReveal();
  }

  private retryReveal(): void {
    const request = this.reveal;
    if (!request) return;
    const number = revealTarget(this.view.state.doc, request);
    if (number === null) return;
    this.reveal = null;
    this.revealed.add(request.nonce);
    const line = this.view.state.doc.line(number);
    // The scroll of a restore would undo this one.
    cancelAnimationFrame(this.scrollFrame);
    this.scrollFrame = 0;
    this.view.dispatch({
      selection: EditorSelection.cursor(line.to),
      effects: EditorView.scrollIntoView(line.from, { y: "center" }),
    });
    if (this.active) this.view.focus();
  }

  private focusIfAllowed(): void {
    if (!this.active || this.view.hasFocus) return;
    if (mayTakeFocus(document.activeElement, this.view.dom, document.body)) this.view.focus();
  }

  private scheduleFocus(): void {
    if (!this.active) return;
    cancelAnimationFrame(this.focusFrame);
    if (this.focusTimer !== null) clearTimeout(this.focusTimer);
    this.focusFrame = requestAnimationFrame(() => {
      this.focusFrame = 0;
      this.focusIfAllowed();
    });
    this.focusTimer = setTimeout(() => {
      this.focusTimer = null;
      this.focusIfAllowed();
    }, kRefocusMs);
  }

  setActive(active: boolean): void {
    if (active === this.active) return;
    this.active = active;
    this.view.dispatch({ effects: this.slots.activeTab.reconfigure(activeTabFacet.of(active)) });
    if (!active) closeCompletion(this.view);
    // The editor of the tab that went away loses the focus to the page;
    // the person goes on typing in the one now shown.
    else this.scheduleFocus();
  }

  setNotePath(notePath: string): void {
    if (this.view.state.facet(notePathFacet) === notePath) return;
    this.view.dispatch({ effects: this.slots.notePath.reconfigure(notePathFacet.of(notePath)) });
  }

  setNoteList(notes: readonly NoteSummary[]): void {
    if (this.view.state.facet(noteListFacet) === notes) return;
    this.view.dispatch({ effects: this.slots.noteList.reconfigure(noteListFacet.of(notes)) });
  }

  setAdapters(adapters: EditorAdapters): void {
    if (this.view.state.facet(adaptersFacet) === adapters) return;
    this.view.dispatch({ effects: this.slots.adapters.reconfigure(adaptersFacet.of(adapters)) });
  }

  setWikilinkHandler(handler: WikilinkHandler | null): void {
    if (this.view.state.facet(wikilinkHandlerFacet) === handler) return;
    this.view.dispatch({
      effects: this.slots.wikilinkHandler.reconfigure(wikilinkHandlerFacet.of(handler)),
    });
  }

  setSpellcheck(enabled: boolean): void {
    this.view.dispatch({ effects: this.slots.spellcheck.reconfigure(spellcheckAttribute(enabled)) });
  }

  focus(): void {
    this.view.focus();
  }

  // The person's place is kept for the note before the view goes.
  dispose(): void {
    cancelAnimationFrame(this.scrollFrame);
    cancelAnimationFrame(this.focusFrame);
    if (this.focusTimer !== null) clearTimeout(this.focusTimer);
    if (this.view.state.doc.length > 0) this.rememberCursor();
    try {
      this.view.destroy();
    } catch (failure) {
      console.warn("Destroying the editor failed:", failure);
    }
  }
}
