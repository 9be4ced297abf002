import { defineConfig } from "vitest/config";

// The browser benchmarks (../bench/browser/), run by hand: one file at a
// time, each with its own host and browser, with no time limit.
export default defineConfig({
  test: {
    root: "..",
    include: ["bench/browser/**/*.bench.ts"],
    fileParallelism: false,
    testTimeout: 0,
    hookTimeout: 0,
  },
});
