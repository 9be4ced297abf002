import { defineConfig } from "vitest/config";

// The browser tests: Debian's Chromium against the loopback test host
// (e2e/). One file at a time; each starts its own host and browser.
export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    fileParallelism: false,
    // Generous: many builds may share the machine.
    testTimeout: 300_000,
    hookTimeout: 300_000,
  },
});
