import { act, fireEvent, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, onTestFinished, vi } from "vitest";
import { deferred, MockHost } from "../../test/mockHost";
import { restoreOpened } from "../../test/fixtures";
import { golden } from "../../test/golden";
import { renderPage, screenTest } from "../../test/renderPage";
import type { AppInfo, RestoreOpened } from "../../types";

const flush = () => act(async () => {});
const CODE = "abcd efgh-jkmn pqrs";

function codeHost() {
  return new MockHost({ expiry_status: () => null, restore_discard: () => null, restore_cancel: () => null });
}

async function typeCode(text: string) {
  fireEvent.change(screen.getByLabelText("Backup code"), { target: { value: text } });
}

describe("RestoreCodeScreen", screenTest, () => {
  it("goes back home on Escape, unless the quit dialog takes the key", async () => {
    const host = codeHost();
    const page = renderPage("/restore");
    act(() => host.emit("app://close-requested", { close: 1, job_running: true }));
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
    expect(page.path()).toBe("/restore");
    await userEvent.keyboard("{Escape}");
    expect(page.path()).toBe("/");
  });

  it.each([
    ["", "", false],
    ["ABCDE", "5 of 16 characters entered.", false],
    ["ABCDEFGHJKMNPQRST", "Too many characters: 17 entered, a code has 16.", true],
    ["ABCU", "These characters are not allowed in a code: U.", true],
    [CODE, "Looks good.", false],
  ])("checks %j as it is typed", async (text, message, invalid) => {
    codeHost();
    renderPage("/restore");
    await typeCode(text);
    const field = screen.getByLabelText("Backup code");
    if (message) expect(field).toHaveAccessibleDescription(expect.stringContaining(message));
    else expect(field).toHaveAccessibleDescription("");
    expect(field.getAttribute("aria-invalid") === "true").toBe(invalid);
    expect(screen.getByRole("button", { name: "Look up backup" })).toHaveProperty("disabled", message !== "Looks good.");
  });

  it("follows only its own lookup's progress and opens the preview with a fresh session", async () => {
    const host = codeHost();
    const answer = deferred<RestoreOpened>();
    host.on("restore_open", () => answer.promise);
    const page = renderPage("/restore");
    await typeCode(CODE);
    await userEvent.click(screen.getByRole("button", { name: "Look up backup" }));
    await flush();
    const [{ code, job_id }] = host.callsOf("restore_open");
    expect(code).toBe("ABCDEFGHJKMNPQRS");
    expect(job_id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(screen.getByText("Contacting the server")).toBeInTheDocument();
    expect(screen.getByLabelText("Backup code")).toBeDisabled();

    act(() => host.emit("restore://progress", { job_id: "someone-else", phase: "verifying", done_bytes: 0, total_bytes: 0, message: "" }));
    expect(screen.queryByText("Checking that nothing was changed")).not.toBeInTheDocument();
    act(() => host.emit("restore://progress", { job_id, phase: "downloading", done_bytes: 2621440, total_bytes: 10485760, message: "" }));
    expect(screen.getByRole("progressbar", { name: "Downloading the backup" })).toHaveAttribute("aria-valuenow", "25");
    expect(screen.getByText("2.5 MiB of 10.0 MiB")).toBeInTheDocument();

    answer.resolve(restoreOpened());
    await flush();
    expect(page.path()).toBe("/restore/preview");
    expect(page.session().restore).toMatchObject({ sessionId: "rs-1", status: "idle", options: { target_root: "" }, preview: null });
    expect(host.listenerCount("restore://progress")).toBe(0);
  });

  const REMOTE = "https://backups.example.com";
  it.each([
    [
      "no backup found for this code (check for typos)",
      REMOTE,
      "No backup was found for this code.",
      "Check the code for typos. A backup that was deleted or has expired cannot be found.",
    ],
    ["authentication failed: the data was changed", REMOTE, "authentication failed: the data was changed", "The backup could not be verified."],
    ["could not connect to the server", REMOTE, "could not connect to the server", "Check your internet connection and try again."],
    ["could not connect to the server", null, "could not connect to the server", "Check your internet connection and try again."],
    [
      "restore download failed: network error: Couldn't connect to server",
      "http://127.0.0.1:8787/",
      "restore download failed: network error: Couldn't connect to server",
      "Check that the server at http://127.0.0.1:8787 is running on this computer and try again.",
    ],
    ["disk full", REMOTE, "disk full", null],
  ])("shows the refusal %j (server %j) with its hint and keeps the code, no longer called good", async (refusal, server, text, hint) => {
    const host = codeHost().on("restore_open", () => {
      throw refusal;
    });
    if (server !== null) host.on("app_info", () => ({ ...golden<AppInfo>("AppInfo"), server_url: server }));
    renderPage("/restore");
    await flush();
    await typeCode(CODE);
    await userEvent.click(screen.getByRole("button", { name: "Look up backup" }));
    await flush();
    const box = document.querySelector(".error")!;
    expect(box.querySelector("p")).toHaveTextContent(text);
    if (hint) expect(box).toHaveTextContent(hint);
    else expect(box.querySelectorAll("p")).toHaveLength(1);
    const field = screen.getByLabelText("Backup code");
    expect(field).toHaveValue(CODE);
    expect(field).toHaveAccessibleDescription("");
    expect(host.callsOf("restore_open")).toHaveLength(1);

    // Corrected, the code is judged afresh.
    await typeCode(CODE.toUpperCase());
    expect(document.querySelector(".error")).toBeNull();
    expect(field).toHaveAccessibleDescription("Looks good.");
  });

  it("says it waits for the server only while the shell says this lookup's download stands still", async () => {
    const host = codeHost();
    host.on("restore_open", () => new Promise(() => undefined));
    renderPage("/restore");
    await typeCode(CODE);
    await userEvent.click(screen.getByRole("button", { name: "Look up backup" }));
    await flush();
    vi.useFakeTimers();
    onTestFinished(() => {
      vi.useRealTimers();
    });
    const [{ job_id }] = host.callsOf("restore_open");
    const stall = (stalled: boolean, id = job_id) => act(() => host.emit("restore://stalled", { job_id: id, stalled }));
    const waiting = () => screen.queryByText("Waiting for the server...");

    act(() => host.emit("restore://progress", { job_id, phase: "downloading", done_bytes: 1048576, total_bytes: 10485760, message: "" }));
    // However long a slow link takes between two events, only the shell's word says the server is silent.
    act(() => vi.advanceTimersByTime(600_000));
    expect(waiting()).toBeNull();
    stall(true, "another-job");
    expect(waiting()).toBeNull();
    stall(true);
    expect(waiting()).toBeInTheDocument();
    expect(screen.getByText("1.0 MiB of 10.0 MiB")).toBeInTheDocument();
    stall(false);
    expect(waiting()).toBeNull();
  });

  it("cancels a lookup and shows the shell's answer as a notice", async () => {
    const host = codeHost();
    const answer = deferred<RestoreOpened>();
    host.on("restore_open", () => answer.promise);
    renderPage("/restore");
    await typeCode(CODE);
    await userEvent.click(screen.getByRole("button", { name: "Look up backup" }));
    await flush();
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(host.callsOf("restore_cancel")).toEqual([{ id: host.callsOf("restore_open")[0].job_id }]);
    answer.reject("Cancelled. Nothing was written.");
    await flush();
    expect(screen.getByText("Cancelled. Nothing was written.")).toHaveClass("notice");
    expect(document.querySelector(".error")).toBeNull();
    expect(screen.getByRole("button", { name: "Look up backup" })).toBeEnabled();
  });

  it("never starts a lookup cancelled while its progress listener was still registering", async () => {
    const host = codeHost();
    host.holdListens = true;
    host.on("restore_open", () => restoreOpened());
    renderPage("/restore");
    await typeCode(CODE);
    await userEvent.click(screen.getByRole("button", { name: "Look up backup" }));
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    host.releaseListens();
    await flush();
    expect(host.callsOf("restore_open")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Look up backup" })).toBeEnabled();
    expect(screen.getByText("Cancelled. Nothing was written.")).toHaveClass("notice");
  });

  it("cancels a running lookup when the user leaves, so it does not hold the job slot unseen", async () => {
    const host = codeHost();
    host.on("restore_open", () => new Promise(() => undefined)).on("list_remembered_folders", () => []).on("get_resume_status", () => ({ interrupted: false, uploads: [] }));
    renderPage("/restore");
    await typeCode(CODE);
    await userEvent.click(screen.getByRole("button", { name: "Look up backup" }));
    await flush();
    expect(host.callsOf("restore_cancel")).toHaveLength(0);
    await userEvent.click(screen.getByRole("link", { name: "zembra" }));
    expect(host.callsOf("restore_cancel")).toEqual([{ id: host.callsOf("restore_open")[0].job_id }]);
  });

  it("focuses the field on arrival and after a failed lookup, and an edit clears the stale error", async () => {
    const host = codeHost().on("restore_open", () => {
      throw "no backup found for this code (check for typos)";
    });
    renderPage("/restore");
    const field = screen.getByLabelText("Backup code");
    expect(field).toHaveFocus();
    await typeCode(CODE);
    await userEvent.click(screen.getByRole("button", { name: "Look up backup" }));
    await flush();
    expect(host.callsOf("restore_open")).toHaveLength(1);
    expect(screen.getByText("No backup was found for this code.")).toBeInTheDocument();
    expect(field).toHaveFocus();
    await typeCode("abcd efgh-jkmn pqrt");
    expect(screen.getByText("Looks good.")).toBeInTheDocument();
    expect(screen.queryByText("No backup was found for this code.")).not.toBeInTheDocument();
  });

  it("keeps Look up backup in its place while Cancel stands beside it", async () => {
    const host = codeHost();
    host.on("restore_open", () => new Promise(() => undefined));
    renderPage("/restore");
    await typeCode(CODE);
    const row = () => screen.getByRole("button", { name: "Look up backup" }).parentElement!;
    const names = () => Array.from(row().children, (el) => el.textContent);
    expect(names()).toEqual(["Look up backup", "Back"]);
    await userEvent.click(screen.getByRole("button", { name: "Look up backup" }));
    await flush();
    expect(names()).toEqual(["Look up backup", "Cancel"]);
    expect(screen.getByRole("button", { name: "Look up backup" })).toBeDisabled();
    expect(host.callsOf("restore_open")).toHaveLength(1);
  });

  it("discards a session whose lookup ends after the user left", async () => {
    const host = codeHost();
    const answer = deferred<RestoreOpened>();
    host.on("restore_open", () => answer.promise).on("list_remembered_folders", () => []).on("get_resume_status", () => ({ interrupted: false, uploads: [] }));
    const page = renderPage("/restore");
    await typeCode(CODE);
    await userEvent.click(screen.getByRole("button", { name: "Look up backup" }));
    await flush();
    await userEvent.click(screen.getByRole("link", { name: "zembra" }));
    answer.resolve(restoreOpened({ session_id: "rs-9" }));
    await flush();
    expect(host.callsOf("restore_discard")).toEqual([{ session_id: "rs-9" }]);
    expect(page.path()).toBe("/");
    expect(page.session().restore.sessionId).toBeNull();
  });

  it("discards an opened session that was never applied when shown again", async () => {
    const host = codeHost();
    const page = renderPage("/");
    act(() => page.session().patchRestore({ sessionId: "rs-4", opened: restoreOpened() }));
    host.on("list_remembered_folders", () => []).on("get_resume_status", () => ({ interrupted: false, uploads: [] }));
    await userEvent.click(screen.getByRole("link", { name: /Restore on this PC/ }));
    await flush();
    expect(host.callsOf("restore_discard")).toEqual([{ session_id: "rs-4" }]);
    expect(page.session().restore.sessionId).toBeNull();
  });
});
