// The Quick Capture panel: a small editor whose text becomes an Inbox note.
export function CapturePanel() {
  return <div className="panel panel--capture" />;
}
