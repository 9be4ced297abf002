// Debian's Chromium driven by playwright-core: never a downloaded browser.
import { chromium, type Browser } from "playwright-core";

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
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
