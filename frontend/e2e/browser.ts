// Debian's Chromium driven by playwright-core: never a downloaded browser.
import { chromium, type Browser, type LaunchOptions } from "playwright-core";

// `options` adds to these (a test may ask for the system's own scrollbars
// with `ignoreDefaultArgs: ["--hide-scrollbars"]`).
export function launchChromium(options: LaunchOptions = {}): Promise<Browser> {
  return chromium.launch({
    ...options,
    executablePath: process.env.VELMO_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    // Offline and as any user (root included): no sandbox (the browser
    // only ever loads the test host's own page), and nothing that reaches
    // for the network, which would stall on refused connections.
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}
