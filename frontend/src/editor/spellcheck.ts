// Spell checking: the web view's own, turned on or off for the text as
// the preference says (swapped in its slot without rebuilding the
// editor), and never on code: every line of a code block and every code
// span says spellcheck "false" whatever the preference.
import { syntaxTree } from "@codemirror/language";
import type { Extension, Range } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate } from "@codemirror/view";

export function spellcheckAttribute(enabled: boolean): Extension {
  return EditorView.contentAttributes.of({ spellcheck: enabled ? "true" : "false" });
}

const kCodeLine = Decoration.line({ attributes: { spellcheck: "false" } });
const kCodeSpan = Decoration.mark({ attributes: { spellcheck: "false" } });

function codeDecorations(view: EditorView): DecorationSet {
  const ranges: Range<Decoration>[] = [];
  const tree = syntaxTree(view.state);
  for (const { from, to } of view.visibleRanges) {
    tree.iterate({
      from,
      to,
      enter: (node) => {
        if (node.name === "FencedCode" || node.name === "CodeBlock") {
          const last = view.state.doc.lineAt(Math.min(node.to, to)).number;
          for (let n = view.state.doc.lineAt(Math.max(node.from, from)).number; n <= last; n++) {
            ranges.push(kCodeLine.range(view.state.doc.line(n).from));
          }
          return false;
        }
        if (node.name === "InlineCode") {
          if (node.to > node.from) ranges.push(kCodeSpan.range(node.from, node.to));
          return false;
        }
        return undefined;
      },
    });
  }
  return Decoration.set(ranges, true);
}

export const noSpellcheckInCode = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = codeDecorations(view);
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged ||
          syntaxTree(update.state) !== syntaxTree(update.startState)) {
        this.decorations = codeDecorations(update.view);
      }
    }
  },
  { decorations: (plugin) => plugin.decorations },
);
