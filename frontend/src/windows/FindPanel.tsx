// The find panel: the search palette on its own.
export function FindPanel() {
  return <div className="panel panel--find" />;
}
