import { describe, expect, it } from "vitest";
import { errorText, formatDate, formatSize, percent, plural, timeLeftText } from "./format";

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [512.5, "512.5 B"],
    [1024, "1.0 KiB"],
    [1536, "1.5 KiB"],
    [102400, "100 KiB"],
    [10737418240, "10.0 GiB"],
    [2 ** 50, "1024 TiB"],
    [-1, "-"],
    [Number.NaN, "-"],
    [Number.POSITIVE_INFINITY, "-"],
    ["12", "-"],
  ])("%s -> %s", (n, text) => expect(formatSize(n)).toBe(text));
});

describe("percent", () => {
  it.each([
    [0, 0, undefined],
    [5, -1, undefined],
    [5, undefined, undefined],
    [1, 3, 33],
    [2, 3, 67],
    [3, 2, 100],
    [-5, 10, 0],
  ])("%s of %s -> %s", (done, total, p) => expect(percent(done, total as number)).toBe(p));
});

describe("plural", () => {
  it.each([
    [1, "item", undefined, "1 item"],
    [0, "item", undefined, "0 items"],
    [2, "repository", "repositories", "2 repositories"],
    [1, "repository", "repositories", "1 repository"],
  ])("%s %s", (n, word, form, text) => expect(plural(n, word, form)).toBe(text));
});

describe("timeLeftText", () => {
  it.each([
    [59, "less than a minute left"],
    [0, "less than a minute left"],
    [60, "about 1 min left"],
    [90, "about 2 min left"],
    [3569, "about 59 min left"],
    [3570, "about 1 h 0 min left"],
    [7260, "about 2 h 1 min left"],
    [-1, ""],
    [Number.NaN, ""],
    [Number.POSITIVE_INFINITY, ""],
  ])("%s s -> %s", (s, text) => expect(timeLeftText(s)).toBe(text));
});

describe("errorText", () => {
  it.each([
    ["Command foo not found", "Command foo not found"],
    [new Error("boom"), "boom"],
    [{ message: "not an error object" }, "Something went wrong."],
    [undefined, "Something went wrong."],
    [42, "Something went wrong."],
  ])("%o", (e, text) => expect(errorText(e)).toBe(text));
});

describe("formatDate", () => {
  it("says never for an empty or missing time and keeps a text that is no date", () => {
    expect(formatDate("")).toBe("never");
    expect(formatDate(null)).toBe("never");
    expect(formatDate("yesterday")).toBe("yesterday");
    expect(formatDate("5")).toBe("5");
  });
  it("writes a time text as a local date with the year", () => {
    expect(formatDate("2026-03-01T10:00:00Z")).toMatch(/2026/);
  });
});
