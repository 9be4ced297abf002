// The Markdown editor every editing surface uses: note tabs ("full") and
// Quick Capture ("minimal"). It renders one wrapper element and keeps its
// view there for owners that reach it from the page.
import { useEffect, useImperativeHandle, useLayoutEffect, useRef, type Ref } from "react";
import type { EditorView } from "@codemirror/view";
import { readEditorPrefs } from "../app/editorPrefs";
import { uiEvents, useUiEvent } from "../shell/events";
import type { NoteSummary } from "../shell/records";
import type { EditorMode } from "./assembly";
import type { RevealRequest } from "./reveal";
import { EditorSession } from "./session";
import type { EditorAdapters, WikilinkHandler } from "./slots";

export type { EditorAdapters, WikilinkHandler } from "./slots";
export type { RevealRequest } from "./reveal";

export interface MarkdownEditorHandle {
  focus(): void;
  getMarkdown(): string;  // empty before the view exists
  setMarkdown(text: string): void;
  toggleFind(): void;
  readonly view: EditorView | null;
}

export interface MarkdownEditorProps {
  value?: string;
  onChange?: (text: string) => void;
  placeholder?: string;
  allNotes?: readonly NoteSummary[];
  onWikilinkClick?: WikilinkHandler;
  isActiveTab?: boolean;
  adapters?: EditorAdapters;
  mode?: EditorMode;
  docId?: string;
  notePath?: string;
  reveal?: RevealRequest | null;
  ref?: Ref<MarkdownEditorHandle>;
}

// The wrapper element, carrying its editor's view.
export type EditorWrapperElement = HTMLDivElement & { velmoView?: EditorView | null };

const kNoNotes: readonly NoteSummary[] = [];
const kNoAdapters: EditorAdapters = {};
const kSpellcheckKeys = new Set(["velmo.editor.spellcheck", "velmo.editor.loadRemoteImages"]);

export function MarkdownEditor({
  value = "",
  onChange,
  placeholder = "Start writing…",
  allNotes = kNoNotes,
  onWikilinkClick,
  isActiveTab = true,
  adapters = kNoAdapters,
  mode = "full",
  docId,
  notePath = "",
  reveal,
  ref,
}: MarkdownEditorProps) {
  const wrapper = useRef<EditorWrapperElement>(null);
  const session = useRef<EditorSession | null>(null);
  // The first render's settings build the view; later ones swap slots.
  const initial = useRef({ mode, placeholder, value, docId, notePath, allNotes, adapters, onWikilinkClick, isActiveTab });

  useLayoutEffect(() => {
    const host = wrapper.current!;
    const first = initial.current;
    const created = new EditorSession(host, {
      mode: first.mode,
      placeholder: first.placeholder,
      value: first.value,
      docId: first.docId,
      notePath: first.notePath,
      noteList: first.allNotes,
      adapters: first.adapters,
      wikilinkHandler: first.onWikilinkClick ?? null,
      isActiveTab: first.isActiveTab,
      spellcheck: readEditorPrefs().spellcheck,
      onChange: null,
    });
    session.current = created;
    host.velmoView = created.view;
    return () => {
      session.current = null;
      host.velmoView = null;
      created.dispose();
    };
  }, []);

  useLayoutEffect(() => session.current?.setOnChange(onChange ?? null), [onChange]);
  useLayoutEffect(() => session.current?.setActive(isActiveTab), [isActiveTab]);
  useLayoutEffect(() => session.current?.setNotePath(notePath), [notePath]);
  useLayoutEffect(() => session.current?.load(value, docId, notePath), [value, docId]);
  useLayoutEffect(() => session.current?.setReveal(reveal), [reveal]);
  useEffect(() => session.current?.setNoteList(allNotes), [allNotes]);
  useEffect(() => session.current?.setAdapters(adapters), [adapters]);
  useEffect(() => session.current?.setWikilinkHandler(onWikilinkClick ?? null), [onWikilinkClick]);

  const rereadPrefs = () => session.current?.setSpellcheck(readEditorPrefs().spellcheck);
  useUiEvent(uiEvents.editorPrefsChanged, rereadPrefs);
  useEffect(() => {
    // Other windows change these keys; their change arrives as a storage event.
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || kSpellcheckKeys.has(event.key)) rereadPrefs();
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  useImperativeHandle(
    ref,
    () => ({
      focus: () => session.current?.focus(),
      getMarkdown: () => session.current?.getMarkdown() ?? "",
      setMarkdown: (text: string) => session.current?.setMarkdown(text),
      // The find bar plugs in here.
      toggleFind: () => {},
      get view() {
        return session.current?.view ?? null;
      },
    }),
    [],
  );

  return <div ref={wrapper} className="velmo-editor" data-mode={mode} />;
}
