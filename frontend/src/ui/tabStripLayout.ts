// The tab strip's measured layout: each slot's natural width, the fades at
// the edges that have more tabs beyond them, and scrolling the active tab
// into view; how far the wheel moves it.

// The width a tab needs to show its whole label, in whole pixels.
export function naturalWidth(tabWidth: number, labelVisible: number, labelFull: number): number {
  return Math.ceil(tabWidth - labelVisible + labelFull + 1);
}

export function measureNaturalWidths(strip: HTMLElement): void {
  for (const slot of strip.querySelectorAll<HTMLElement>(".tab-slot")) {
    const tab = slot.querySelector<HTMLElement>(".tab");
    const label = slot.querySelector<HTMLElement>(".tab-label");
    if (!tab || !label) continue;
    const width = naturalWidth(tab.offsetWidth, label.clientWidth, label.scrollWidth);
    slot.style.setProperty("--tab-natural", `${width}px`);
  }
}

// Marks the edges scrolled more than a pixel away from view.
export function markFades(strip: HTMLElement): void {
  const start = strip.scrollLeft > 1;
  const end = strip.scrollWidth - strip.clientWidth - strip.scrollLeft > 1;
  strip.toggleAttribute("data-fade-start", start);
  strip.toggleAttribute("data-fade-end", end);
}

// The scroll position that shows a slot spanning [left, right) whole,
// moving as little as possible.
export function scrollToShow(
  scrollLeft: number,
  visibleWidth: number,
  left: number,
  right: number,
): number {
  if (left < scrollLeft) return left;
  if (right > scrollLeft + visibleWidth) return right - visibleWidth;
  return scrollLeft;
}

// How far a wheel turn moves the strip: its sideways movement when that is
// at least as large as the vertical one, else the vertical.
export function wheelScroll(deltaX: number, deltaY: number): number {
  return Math.abs(deltaX) >= Math.abs(deltaY) ? deltaX : deltaY;
}
