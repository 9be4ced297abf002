import { defineConfig } from "vite";
import { fonts } from "./plugins/fonts";

// The build output is embedded in the program and served from its own
// origin: asset names carry a content hash, nothing is fetched from the
// network, and nothing is inlined as data: URLs (the policy lists every
// script by hash, fonts live under /fonts/).
export default defineConfig({
  plugins: [fonts()],
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "safari16",
    reportCompressedSize: false,
  },
});
