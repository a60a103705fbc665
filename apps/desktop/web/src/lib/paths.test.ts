import { describe, expect, it } from "vitest";
import { isAbsoluteFolderPath, isAbsoluteTarget } from "./paths";

describe("absolute path tests", () => {
  it.each([
    // text, folder test, target test
    ["C:\\Users\\you\\dev", true, true],
    ["c:/work", true, true],
    ["/home/you/dev", true, true],
    ["\\\\server\\share", true, true],
    ["\\\\", false, true],
    ["\\\\\\server", false, true],
    ["dev", false, false],
    ["C:", false, false],
    ["C:dev", false, false],
    ["restored", false, false],
    ["1:\\x", false, false],
    ["", false, false],
  ])("%s", (text, folder, target) => {
    expect(isAbsoluteFolderPath(text)).toBe(folder);
    expect(isAbsoluteTarget(text)).toBe(target);
  });
});
