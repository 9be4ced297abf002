// When the editor may take the focus by itself: never from a field or
// button the person is using, only from nothing, the page body, or an
// element the person cannot reach (an inert region or a closed drawer).
export function mayTakeFocus(active: Element | null, editor: Element, body: Element | null): boolean {
  if (active === null || active === body) return true;
  if (editor.contains(active)) return false;
  if (active.closest("[inert]")) return true;
  const drawer = active.closest("[data-drawer]");
  return drawer !== null && !drawer.classList.contains("open");
}
