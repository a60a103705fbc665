import { readFileSync } from "node:fs";
import path from "node:path";

// A golden record of the shell (apps/desktop/tests/golden/), written and checked by its C++ tests: what the shell
// really answers, so that a page drawn from it shows what a user would see.
export function golden<T>(name: string): T {
  return JSON.parse(readFileSync(path.resolve(__dirname, "../../../tests/golden", `${name}.json`), "utf8")) as T;
}
