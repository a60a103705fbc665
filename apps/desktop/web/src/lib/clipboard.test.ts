import { afterEach, describe, expect, it, vi } from "vitest";
import { copyToClipboard } from "./clipboard";

const setClipboard = (value: unknown) => Object.defineProperty(navigator, "clipboard", { value, configurable: true });

describe("copyToClipboard", () => {
  afterEach(() => setClipboard(undefined));

  it("uses the asynchronous clipboard when it works", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    setClipboard({ writeText });
    expect(await copyToClipboard("ABCD")).toBe(true);
    expect(writeText).toHaveBeenCalledWith("ABCD");
  });

  it.each([
    ["missing", undefined],
    ["refusing", { writeText: () => Promise.reject(new Error("denied")) }],
  ])("falls back to the copy command when the clipboard is %s", async (_, clipboard) => {
    setClipboard(clipboard);
    let copied = "";
    const exec = vi.fn(() => {
      const area = document.querySelector("textarea");
      copied = area?.readOnly && area.style.position === "fixed" ? area.value : "";
      return true;
    });
    document.execCommand = exec;
    expect(await copyToClipboard("ABCD")).toBe(true);
    expect(exec).toHaveBeenCalledWith("copy");
    expect(copied).toBe("ABCD");
    expect(document.querySelector("textarea")).toBeNull();
    document.execCommand = () => {
      throw new Error("unsupported");
    };
    expect(await copyToClipboard("ABCD")).toBe(false);
  });
});
