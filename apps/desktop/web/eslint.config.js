// Lint rules for the front end, with the import boundaries between its layers:
//   types, bridge, api, routes  <  lib  <  components, session  <  stores  <  features/*  <  frame  <  App
// A layer imports only from layers below it; the two features never import each other, and nothing but
// tests imports the test helpers.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

// Each forbidden target, as the last segments of an import path.
const target = {
  frame: "(^|/)frame/",
  features: "(^|/)features/",
  backup: "(^|/)(features/)?backup/",
  restore: "(^|/)(features/)?restore/",
  stores: "(^|/)stores/",
  session: "(^|/)session/",
  components: "(^|/)components/",
  lib: "(^|/)lib/",
  api: "(^|/)api$",
  routes: "(^|/)routes$",
  test: "(^|/)test/",
  dev: "(^|/)dev/",
};

const layers = [
  { name: "base", files: ["src/types.ts", "src/bridge.ts", "src/api.ts", "src/routes.ts"], forbid: ["frame", "features", "stores", "session", "components", "lib"] },
  { name: "lib", files: ["src/lib/**"], forbid: ["frame", "features", "stores", "session", "components", "api", "routes"] },
  { name: "components", files: ["src/components/**"], forbid: ["frame", "features", "stores", "session", "api", "routes"] },
  { name: "session", files: ["src/session/**"], forbid: ["frame", "features", "stores", "components", "api", "routes"] },
  { name: "stores", files: ["src/stores/**"], forbid: ["frame", "features", "components", "routes"] },
  { name: "backup", files: ["src/features/backup/**"], forbid: ["frame", "restore"] },
  { name: "restore", files: ["src/features/restore/**"], forbid: ["frame", "backup"] },
];

const tests = ["src/**/*.test.{ts,tsx}", "src/test/**"];

function boundary({ name, files, forbid }) {
  return {
    name: `boundaries/${name}`,
    files,
    ignores: tests,
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [...forbid, "test", "dev"].map((t) => ({
            regex: target[t],
            message: `The ${name} layer does not import from ${t}.`,
          })),
        },
      ],
    },
  };
}

export default tseslint.config(
  { ignores: ["dist/", "test-results/", "node_modules/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
    },
  },
  ...layers.flatMap(boundary),
  {
    // The browser walk and the configuration run in Node; the walk's page callbacks run in the browser.
    files: ["e2e/**/*.mjs", "*.config.{js,ts}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
