// The editor's theme: the settings that shape the writing surface. The
// colours, faces and sizes are the style sheet's variables, so both
// themes and Zen mode restyle the editor without rebuilding it.
import { syntaxHighlighting } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { tagHighlighter, tags as t } from "@lezer/highlight";

export const editorTheme = EditorView.theme({
  // No size here: the pop-ups' container in the page body carries these
  // classes too, and must not cover the page. The style sheet sizes the
  // editor in its wrapper.
  "&": {
    backgroundColor: "transparent",
    color: "var(--text-primary)",
  },
  "&.cm-focused": { outline: "none" },
  ".cm-scroller": {
    fontFamily: "var(--font-editor)",
    fontSize: "var(--fs-editor)",
    lineHeight: "var(--lh-relaxed)",
    letterSpacing: "var(--ls-editor)",
  },
  // A centred column, with room below the last line to bring it up to
  // the middle of the window.
  ".cm-content": {
    boxSizing: "border-box",
    width: "100%",
    maxWidth: "var(--editor-measure, 880px)",
    margin: "0 auto",
    padding: "var(--editor-pad-top, 24px) 32px 40vh",
    caretColor: "var(--accent)",
  },
  ".cm-line": { padding: "0" },
  ".cm-content.cm-lineWrapping": { overflowWrap: "anywhere", wordBreak: "normal" },
  ".cm-cursor, .cm-dropCursor": { borderLeft: "2px solid var(--accent)" },
  // The selection is the page's own colour, the active line carries no
  // background: the caret rail shows the cursor's line.
  "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground":
    { background: "var(--text-selection)" },
  ".cm-activeLine": { backgroundColor: "transparent" },
  ".cm-tooltip": {
    backgroundColor: "var(--surface-overlay)",
    color: "var(--text-primary)",
    border: "1px solid var(--border)",
    borderRadius: "var(--r-md)",
    boxShadow: "var(--shadow-popover)",
  },
  ".cm-tooltip.cm-tooltip-autocomplete > ul": {
    maxHeight: "320px",
    minWidth: "260px",
    fontFamily: "var(--font-ui)",
  },
  ".cm-tooltip.cm-tooltip-autocomplete > ul > li": {
    display: "grid",
    gridTemplateColumns: "24px 1fr",
    alignItems: "center",
  },
  ".cm-tooltip.cm-tooltip-autocomplete > ul > li:not(:has(.cm-completionIcon))": {
    gridTemplateColumns: "1fr",
  },
  ".cm-completionIcon": { gridRow: "span 2" },
  ".cm-completionDetail": { gridColumn: "-2", marginLeft: "0", color: "var(--text-muted)" },
  ".cm-searchMatch": { backgroundColor: "var(--match-bg)", color: "var(--match-text)" },
  ".cm-searchMatch.cm-searchMatch-selected": { boxShadow: "0 0 0 2px var(--accent)" },
});

// The class of each kind of token in highlighted code; the style sheet
// colours them.
export const tokenClasses: Extension = syntaxHighlighting(
  tagHighlighter([
    { tag: t.comment, class: "cm-tok-comment" },
    { tag: t.keyword, class: "cm-tok-keyword" },
    { tag: [t.string, t.special(t.string), t.regexp], class: "cm-tok-string" },
    { tag: t.number, class: "cm-tok-number" },
    { tag: [t.atom, t.bool, t.special(t.variableName)], class: "cm-tok-atom" },
    { tag: t.variableName, class: "cm-tok-variable" },
    { tag: [t.function(t.variableName), t.function(t.propertyName)], class: "cm-tok-function" },
    { tag: t.typeName, class: "cm-tok-type" },
    { tag: t.className, class: "cm-tok-class" },
    { tag: t.propertyName, class: "cm-tok-property" },
    { tag: t.operator, class: "cm-tok-operator" },
    { tag: t.punctuation, class: "cm-tok-punctuation" },
    { tag: t.tagName, class: "cm-tok-tag" },
    { tag: t.attributeName, class: "cm-tok-attr" },
    { tag: t.meta, class: "cm-tok-meta" },
  ]),
);

// How far from the window's edges the cursor stays when it is scrolled
// into view.
export const scrollMargins = EditorView.scrollMargins.of(() => ({ top: 24, bottom: 96 }));
