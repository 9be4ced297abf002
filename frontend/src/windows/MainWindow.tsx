// The main window's frame: the title bar over the workspace. Its screens
// (welcome, workspace) come with the application state.
import { ToastView } from "../components/ToastView";

export function MainWindow() {
  return (
    <div className="velmo-body">
      <header className="titlebar" />
      <main className="page">
        <p className="page__wordmark">Velmo</p>
      </main>
      <ToastView />
    </div>
  );
}
