// The workspace of an open vault: the title bar over the row of the rail,
// the drawers and the page. Drawers and the editor fill it as their
// screens land; until then the active tab shows its note's text as it is
// on disk.
import { useApp } from "../app/AppProvider";
import { lastSegment } from "../app/vaultPromptText";
import { TitleBar } from "./TitleBar";

function NoteText() {
  const { currentNote, activeTabId } = useApp();
  if (activeTabId === null) return null;
  if (!currentNote) return <div className="note-view note-view--loading" />;
  return (
    <article className="note-view">
      <pre className="note-view__text">{currentNote.content}</pre>
    </article>
  );
}

export function Workspace({ zen }: { zen: boolean }) {
  const { vault, allNotes, tabs } = useApp();
  if (!vault) return null;
  return (
    <div className={zen ? "workspace zen" : "workspace"}>
      <TitleBar />
      <div className="workspace__row">
        <nav className="rail" />
        <main className="page">
          {tabs.length === 0 ? (
            <div className="page__empty">
              <p className="page__wordmark">{lastSegment(vault.path)}</p>
              <p className="page__count">
                {allNotes.length === 1 ? "1 note" : `${allNotes.length} notes`}
              </p>
            </div>
          ) : (
            <NoteText />
          )}
        </main>
      </div>
    </div>
  );
}
