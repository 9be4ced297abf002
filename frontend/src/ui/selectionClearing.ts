// A text selection in the editor does not stay highlighted while buttons
// and lists have the focus: when the focus moves to something that takes no
// text, a selection that starts inside an editable element not holding the
// new focus is removed.

function elementOf(node: Node): Element | null {
  return node instanceof Element ? node : node.parentElement;
}

function isTextField(element: Element): boolean {
  return element.closest("input, textarea, select, [contenteditable]:not([contenteditable='false'])") !== null;
}

function editableAround(node: Node): HTMLElement | null {
  let element = elementOf(node);
  // The outermost editable ancestor: an editable region's own parts are
  // editable too.
  let editable: HTMLElement | null = null;
  while (element) {
    if (element instanceof HTMLElement && element.isContentEditable) editable = element;
    element = element.parentElement;
  }
  return editable;
}

/** Whether focusing `focused` removes a selection that starts at `start`. */
export function clearsSelection(focused: Element, start: Node): boolean {
  if (isTextField(focused)) return false;
  const editable = editableAround(start);
  return editable !== null && !editable.contains(focused);
}

/** Installs the rule on `win`'s document; answers a function that removes it. */
export function installSelectionClearing(win: Window): () => void {
  const doc = win.document;
  const onFocus = (event: FocusEvent) => {
    const selection = win.getSelection();
    if (!(event.target instanceof Element) || !selection || selection.rangeCount === 0) return;
    if (clearsSelection(event.target, selection.getRangeAt(0).startContainer)) {
      selection.removeAllRanges();
    }
  };
  doc.addEventListener("focusin", onFocus, true);
  return () => doc.removeEventListener("focusin", onFocus, true);
}
