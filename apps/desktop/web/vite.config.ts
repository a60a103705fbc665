import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// In `npm run dev` only, the page gets the scripted fake host so every screen can be looked at in a
// browser; the production bundle never contains it.
function fakeHostInDev(): Plugin {
  return {
    name: "zembra-fake-host",
    apply: "serve",
    transformIndexHtml() {
      return [{ tag: "script", attrs: { type: "module", src: "/dev/install-fake-host.ts" }, injectTo: "head-prepend" }];
    },
  };
}

export default defineConfig(({ mode }) => ({
  // Relative asset paths: the shell serves the page under its own scheme and the test host under a token path.
  base: "./",
  esbuild: { jsx: "automatic" },
  plugins: mode === "test" ? [] : [fakeHostInDev()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    rollupOptions: {
      // The router marks its modules for server components; a plain page has no use for the hint.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
  },
}));
