// The editor's extensions, in the order that decides which wins where two
// handle the same thing. Slots of facilities that plug in later (live
// preview, links, images, tables, editing commands, find) are marked
// where they go.
import { autocompletion, closeBrackets, closeBracketsKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { markdown } from "@codemirror/lang-markdown";
import { indentOnInput } from "@codemirror/language";
import { search } from "@codemirror/search";
import { EditorState, type Extension } from "@codemirror/state";
import {
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightSpecialChars,
  keymap,
  placeholder,
  rectangularSelection,
  tooltips,
  type ViewUpdate,
} from "@codemirror/view";
import { GFM } from "@lezer/markdown";
import { userInteracted } from "./interaction";
import { codeLanguageFor } from "./languages";
import { remeasureOnResize } from "./remeasure";
import {
  activeTabFacet,
  adaptersFacet,
  noteListFacet,
  notePathFacet,
  wikilinkHandlerFacet,
  type EditorAdapters,
  type EditorSlots,
  type WikilinkHandler,
} from "./slots";
import { noSpellcheckInCode, spellcheckAttribute } from "./spellcheck";
import { editorTheme, scrollMargins, tokenClasses } from "./theme";
import type { NoteSummary } from "../shell/records";

export type EditorMode = "full" | "minimal";

export interface AssemblyOptions {
  mode: EditorMode;
  placeholder: string;
  slots: EditorSlots;
  noteList: readonly NoteSummary[];
  adapters: EditorAdapters;
  wikilinkHandler: WikilinkHandler | null;
  isActiveTab: boolean;
  notePath: string;
  spellcheck: boolean;
  onUpdate: (update: ViewUpdate) => void;
}

// The brackets and quotes that close themselves in notes.
const kClosingPairs = EditorState.languageData.of(() => [
  { closeBrackets: { brackets: ["(", "[", "{", "'", '"', "`"] } },
]);

// The typing facilities every editor has.
function standardFacilities(): Extension {
  return [
    highlightSpecialChars(),
    drawSelection({ cursorBlinkRate: 0 }),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    rectangularSelection(),
    highlightActiveLine(),
    closeBrackets(),
  ];
}

function markdownSupport(): Extension {
  return [
    EditorView.lineWrapping,
    markdown({
      extensions: GFM,
      codeLanguages: codeLanguageFor,
      addKeymap: true,
      completeHTMLTags: false,
      pasteURLAsLink: true,
    }),
    kClosingPairs,
  ];
}

const kContentAttributes = EditorView.contentAttributes.of({
  autocorrect: "off",
  autocapitalize: "off",
  "data-gramm": "false",
  "data-gramm_editor": "false",
  tabindex: "-1",
});

export function assemble(options: AssemblyOptions): Extension {
  const { slots } = options;
  return [
    standardFacilities(),
    // Input handlers of the editing commands plug in here.
    markdownSupport(),
    editorTheme,
    scrollMargins,
    tokenClasses,
    slots.history.of(history()),
    keymap.of([...closeBracketsKeymap, ...defaultKeymap, ...historyKeymap]),
    // Links, live preview and its pointer tracking plug in here.
    remeasureOnResize,
    search({ top: true }),
    autocompletion({ override: [], activateOnTyping: false }),
    tooltips({ position: "absolute", parent: document.body }),
    EditorView.updateListener.of(options.onUpdate),
    slots.spellcheck.of(spellcheckAttribute(options.spellcheck)),
    noSpellcheckInCode,
    kContentAttributes,
    slots.noteList.of(noteListFacet.of(options.noteList)),
    slots.adapters.of(adaptersFacet.of(options.adapters)),
    slots.wikilinkHandler.of(wikilinkHandlerFacet.of(options.wikilinkHandler)),
    slots.activeTab.of(activeTabFacet.of(options.isActiveTab)),
    slots.notePath.of(notePathFacet.of(options.notePath)),
    userInteracted,
    // In full mode the rendering of wiki links, callouts, tables, images,
    // diagrams, the caret rail, the context menu and slash commands plug
    // in here; Quick Capture shows only a placeholder.
    options.mode === "minimal" ? placeholder(options.placeholder) : [],
  ];
}
