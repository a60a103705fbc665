import { describe, expect, it } from "vitest";
import { formatCode, normaliseRestoreCode, normaliseUpdateCode } from "./code";

describe("formatCode", () => {
  it.each([
    ["abcdefghjkmnpqrs", "ABCD-EFGH-JKMN-PQRS"],
    ["ab-cd ef", "ABCD-EF"],
    ["", ""],
    ["--", ""],
  ])("%s -> %s", (text, shown) => expect(formatCode(text)).toBe(shown));
});

describe("normaliseUpdateCode", () => {
  it.each([
    ["abcd-8912 kq7m-x2pf", "ABCD8912KQ7MX2PF"],
    ["ABCD8912KQ7MX2P", null],
    ["ABCD8912KQ7MX2PFZ", null],
    // The alphabet is the shell's to check.
    ["UUUU-UUUU-UUUU-UUUU", "UUUUUUUUUUUUUUUU"],
  ])("%s -> %s", (text, code) => expect(normaliseUpdateCode(text)).toBe(code));
});

describe("normaliseRestoreCode", () => {
  it("shows nothing for an empty field", () => {
    const c = normaliseRestoreCode("  - ");
    expect(c).toMatchObject({ count: 0, valid: false, invalid: false, normalised: "" });
    expect(c.message).toBeUndefined();
  });

  it.each([
    ["abcd-efgh jkmn-pqrs", "ABCDEFGHJKMNPQRS"],
    ["oOiI-lL00-1111-2222", "0011110011112222"],
    [" 0123 4567 89ab cdef ", "0123456789ABCDEF"],
  ])("accepts %s", (text, normalised) => {
    const c = normaliseRestoreCode(text);
    expect(c.valid).toBe(true);
    expect(c.normalised).toBe(normalised);
    expect(c.message).toBeUndefined();
  });

  it.each([
    ["ABCDE", 5, "5 of 16 characters entered.", false],
    ["ABCDEFGHJKMNPQRST", 17, "Too many characters: 17 entered, a code has 16.", true],
  ])("counts %s", (text, count, message, invalid) => {
    const c = normaliseRestoreCode(text);
    expect(c).toMatchObject({ count, message, invalid, valid: false, normalised: "" });
  });

  it("lists each character that is not allowed once, as typed, even at a full count", () => {
    const c = normaliseRestoreCode("uABCDEFGHJKMN_Pu");
    expect(c.count).toBe(16);
    expect(c.badChars).toEqual(["u", "_"]);
    expect(c.valid).toBe(false);
    expect(c.invalid).toBe(true);
    expect(c.message).toBe(
      "These characters are not allowed in a code: u _. Codes use the digits 0-9 and the letters A-Z except U.",
    );
  });
});
