// Whether the system's scrollbars take room (classic) or float over the
// content (overlay): a hidden probe that always scrolls is measured at
// start, whenever the window gets the focus and whenever the page shows
// again, so that a change of the system setting is picked up. With classic
// scrollbars `data-classic-scrollbars` is set and the style sheet draws them.

/** Measures the system's scrollbars once and sets or removes the attribute. */
export function probeScrollbars(doc: Document): void {
  const probe = doc.createElement("div");
  probe.className = "scrollbar-probe";
  probe.setAttribute("aria-hidden", "true");
  // Styled here, not by the sheet: the probe must measure the same before
  // the sheet has loaded.
  probe.style.cssText =
    "position:absolute;top:-10000px;left:-10000px;width:100px;height:100px;" +
    "overflow:scroll;visibility:hidden;pointer-events:none";
  doc.body.appendChild(probe);
  const takesRoom = probe.offsetWidth > probe.clientWidth;
  probe.remove();
  doc.documentElement.toggleAttribute("data-classic-scrollbars", takesRoom);
}

/** Probes now and again on focus and visibility; answers a function that stops it. */
export function installScrollbarProbe(win: Window): () => void {
  const doc = win.document;
  const probe = () => probeScrollbars(doc);
  const onVisibility = () => {
    if (doc.visibilityState === "visible") probe();
  };
  probe();
  win.addEventListener("focus", probe);
  doc.addEventListener("visibilitychange", onVisibility);
  return () => {
    win.removeEventListener("focus", probe);
    doc.removeEventListener("visibilitychange", onVisibility);
  };
}
