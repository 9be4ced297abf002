// What a page served by the loopback test host lends its browser tests:
// the page's own command client, subscriptions and toasts, so a test
// drives the page's code against the real back end. Never installed in the
// app, whose pages always have the web view's message handler.
import { appWindow, backend, desktop, paths, vaultFileUrl } from "./backend";
import { dispatchUiEvent, emitShellEvent, listenShellEvent } from "./events";
import { showActionToast, showError, showToast } from "./toasts";

const hooks = {
  backend,
  desktop,
  appWindow,
  paths,
  vaultFileUrl,
  emitShellEvent,
  listenShellEvent,
  dispatchUiEvent,
  showToast,
  showActionToast,
  showError,
};

export type TestingHooks = typeof hooks;

export function installTestingHooks(win: object): void {
  Object.assign(win, { velmoTesting: hooks });
}
