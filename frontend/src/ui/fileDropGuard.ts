// Nothing dropped on a page navigates it: a web view opens a file dropped
// where no one takes it, which would replace the whole window. Drop targets
// opt in the usual way, by cancelling "dragover" and "drop" themselves; this
// guard listens last (on the window, bubbling) and stops only what no
// handler took. The editor takes its own file drops, so a drag over it keeps
// its drop effect.

function carriesFiles(event: DragEvent): boolean {
  return event.dataTransfer?.types.includes("Files") ?? false;
}

function insideEditor(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(".velmo-editor") !== null;
}

/** Installs the guard on `win`; answers a function that removes it. */
export function installFileDropGuard(win: Window): () => void {
  const onDragOver = (event: DragEvent) => {
    if (event.defaultPrevented || !carriesFiles(event)) return;
    event.preventDefault();
    if (!insideEditor(event.target) && event.dataTransfer) {
      event.dataTransfer.dropEffect = "none";
    }
  };
  const onDrop = (event: DragEvent) => {
    if (event.defaultPrevented || !carriesFiles(event)) return;
    event.preventDefault();
  };
  win.addEventListener("dragover", onDragOver);
  win.addEventListener("drop", onDrop);
  return () => {
    win.removeEventListener("dragover", onDragOver);
    win.removeEventListener("drop", onDrop);
  };
}
