import { describe, expect, it } from "vitest";
import { restorePreview } from "../test/fixtures";
import { redirectSignature } from "./plan";

const item = (name: string, redirected_to: string | null) => ({
  name,
  secret: false,
  redirected_to,
  counts: { create: 1, identical: 0, different: 0, skipped: 0, bytes_to_write: 1 },
});

describe("redirectSignature", () => {
  it("does not depend on order, but on which items go where", () => {
    const a = restorePreview({ redirected_items: ["git", "ssh"], items: [item("ssh", "/h/.ssh"), item("git", "/h/.gitconfig")] });
    const b = restorePreview({ redirected_items: ["ssh", "git"], items: [item("git", "/h/.gitconfig"), item("ssh", "/h/.ssh")] });
    const elsewhere = restorePreview({ redirected_items: ["git", "ssh"], items: [item("ssh", "/x/.ssh"), item("git", "/h/.gitconfig")] });
    const fewer = restorePreview({ redirected_items: ["ssh"], items: [item("ssh", "/h/.ssh")] });
    expect(redirectSignature(a)).toBe(redirectSignature(b));
    expect(redirectSignature(a)).not.toBe(redirectSignature(elsewhere));
    expect(redirectSignature(a)).not.toBe(redirectSignature(fewer));
  });
});
