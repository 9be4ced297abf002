// The main window's editor column: one pane per open tab, each with its
// own editor for as long as the tab lives; only the active one shows.
// Saving plugs in through `onTextChange` (what the person typed) and the
// pane's editor handle (to flush before the tab goes).
import { useMemo, type Ref } from "react";
import { useApp } from "../app/AppProvider";
import type { Tab } from "../app/tabModel";
import type { NoteSummary } from "../shell/records";
import { MarkdownEditor, type MarkdownEditorHandle } from "../editor/MarkdownEditor";
import { normalizeLineEndings, stripFrontmatter } from "../editor/text";

export interface NoteTabPaneProps {
  tab: Tab;
  active: boolean;
  allNotes: readonly NoteSummary[];
  onTextChange?: (tab: Tab, text: string) => void;
  editorRef?: Ref<MarkdownEditorHandle>;
}

// The body a note shows: its text without the frontmatter, with "\n"
// line endings. A tab still reading its note shows nothing, in the same
// editor, so that the switch keeps that editor's place memory.
export function displayedBody(content: string | undefined): string {
  return content === undefined ? "" : stripFrontmatter(normalizeLineEndings(content));
}

export function NoteTabPane({ tab, active, allNotes, onTextChange, editorRef }: NoteTabPaneProps) {
  const value = useMemo(() => displayedBody(tab.note?.content), [tab.note]);
  const onChange = useMemo(
    () => (onTextChange ? (text: string) => onTextChange(tab, text) : undefined),
    [onTextChange, tab],
  );
  return (
    <div className={active ? "tab-pane" : "tab-pane tab-pane--inactive"} inert={!active}>
      <div className="editor-content">
        <MarkdownEditor
          ref={editorRef}
          mode="full"
          value={value}
          onChange={onChange}
          allNotes={allNotes}
          isActiveTab={active}
          docId={tab.docId || tab.path}
          notePath={tab.path}
          reveal={tab.reveal ?? null}
        />
      </div>
    </div>
  );
}

export function EditorArea() {
  const { tabs, activeTabId, allNotes } = useApp();
  return (
    <div className="editor-area">
      {tabs.map((tab) => (
        <NoteTabPane key={tab.id} tab={tab} active={tab.id === activeTabId} allNotes={allNotes} />
      ))}
    </div>
  );
}
