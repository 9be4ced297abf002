// velmo_test_host: the app's back end with no windows, its script bridge
// carried over HTTP on 127.0.0.1 (see loopback_server.h), so end-to-end
// tests drive the real command table and event sink from a browser. Tests
// start it; the shipped app never does.
//
// Its first line on standard output is the page's address with the access
// token, "http://127.0.0.1:PORT/?token=T". It starts with no vault open and
// keeps its data in the usual XDG folders (tests point them at a temporary
// home). SIGTERM, SIGINT and SIGHUP ask it to end as the system asks the
// app: the page is asked to save first, and the host ends with status 0
// when the page answers quit_app or does not acknowledge within 5 seconds.
// SIGUSR2 ends it at once, and comes by itself when the process that
// started it ends.
#include <pthread.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "error/diagnostics.h"
#include "platform/fake/fake_global_shortcuts.h"
#include "runtime/paths.h"
#include "runtime/timings.h"
#include "shell/app.h"
#include "shell/test_host/access_token.h"
#include "shell/test_host/event_stream.h"
#include "shell/test_host/loopback_desktop.h"
#include "shell/test_host/loopback_server.h"

namespace {

using namespace velmo::shell::test_host;

// The signals that end the host, and the one that only wakes the waiting
// thread when the host ends by itself.
sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, signal);
  return set;
}

}  // namespace

int main() {
  velmo::runtime::timings::start();
  // A test runner that dies takes its host with it.
  prctl(PR_SET_PDEATHSIG, SIGUSR2);
  const sigset_t signals = handled_signals();
  // Blocked before any thread starts, so every thread inherits the mask and
  // only the waiting thread below receives them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto token = make_access_token();
  if (!token) {
    velmo::diag("test-host", token.error());
    return 1;
  }
  EventStreams streams;
  LoopbackDesktop desktop(streams);
  // Dialogs answer from the tests' queue; window buttons and the opener
  // are recorded for them.
  velmo::platform::fake::FakePageServices page_services;
  LoopbackServer server(desktop, streams, *token, &page_services);
  desktop.set_on_running([&] {
    if (auto port = server.start(); !port) {
      velmo::diag("test-host", port.error());
      desktop.quit();
      return;
    }
    std::printf("%s\n", server.page_url().c_str());
    std::fflush(stdout);
  });

  // Each terminate signal is the system asking the app to end: the quit
  // handshake decides, as in the app.
  std::jthread waiter([&desktop, signals] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) != 0 || signal == SIGUSR1) return;
      if (signal == SIGUSR2) {
        desktop.run_on_main([&desktop] { desktop.quit(); });
        return;
      }
      desktop.ask_to_quit();
    }
  });
  // No desktop to grab keys from: every shortcut registers, none is pressed.
  velmo::platform::fake::FakeGlobalShortcuts shortcuts;
  const int status = velmo::shell::run(
      desktop, velmo::runtime::PathService(velmo::runtime::PathEnvironment::current()), &shortcuts,
      page_services.services());
  pthread_kill(waiter.native_handle(), SIGUSR1);
  waiter.join();
  server.stop();
  return status;
}
