import { act, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { MockHost } from "../../test/mockHost";
import { renderPage, screenTest } from "../../test/renderPage";
import { golden } from "../../test/golden";
import type { PendingUpload, ResumeStatus } from "../../types";

const flush = () => act(async () => {});

const upload = (over: Partial<PendingUpload>): PendingUpload => ({
  kind: "create",
  parts_done: 3,
  total_parts: 5,
  size_bytes: 41943040,
  started: "",
  blob_present: true,
  ...over,
});

describe("HomeScreen", screenTest, () => {
  it("shows only the first interrupted upload and continues it as an update", async () => {
    new MockHost({
      expiry_status: () => null,
      list_remembered_folders: () => [],
      get_resume_status: () => ({ interrupted: true, uploads: [upload({ kind: "update" }), upload({ kind: "create" })] }),
    });
    const page = renderPage("/");
    await flush();
    const box = screen.getByRole("region", { name: "Interrupted upload" });
    expect(box).toHaveTextContent(
      "Update of 40.0 MiB, 3 of 5 parts uploaded (started never). It continues where it stopped when you start an update with the same code.",
    );
    expect(screen.getAllByText("An upload was interrupted.")).toHaveLength(1);
    await userEvent.click(within(box).getByRole("button", { name: "Continue" }));
    expect(page.path()).toBe("/backup/list");
    expect(page.routeState()).toEqual({ resume: true });
  });

  it.each([
    [
      { parts_done: 8 },
      "Update of 80.0 MiB, all 8 parts uploaded (started never). The completion may be missing, or it reached the server and only its answer was lost: Continue with the same code makes sure the update is complete. Until then a restore may bring back the backup as it was before this update.",
    ],
    [
      { kind: "create", parts_done: 8 },
      "Backup of 80.0 MiB, all 8 parts uploaded (started never). The completion may be missing, or it reached the server and only its answer was lost: Continue with the same code makes sure the backup is complete.",
    ],
  ])("tells what an interrupted upload %j still needs", async (over, text) => {
    const status = golden<ResumeStatus>("ResumeStatus");
    new MockHost({
      expiry_status: () => null,
      list_remembered_folders: () => [],
      get_resume_status: () => ({ ...status, uploads: [{ ...status.uploads[0], started: "", ...over }] }),
    });
    renderPage("/");
    await flush();
    expect(within(screen.getByRole("region", { name: "Interrupted upload" })).getByText(/parts uploaded/).textContent).toBe(text);
  });

  it("lists folders with their state and removes one", async () => {
    const host = new MockHost({
      expiry_status: () => null,
      get_resume_status: () => ({ interrupted: false, uploads: [upload({})] }),
      list_remembered_folders: () => [
        { path: "/home/u/gone", last_backup: "2026-03-01T10:00:00Z", exists: false },
        { path: "/home/u/<b>dev</b>", last_backup: null, exists: true },
      ],
      remove_folder: () => [{ path: "/home/u/<b>dev</b>", last_backup: null, exists: true }],
    });
    renderPage("/");
    await flush();
    expect(screen.queryByRole("region", { name: "Interrupted upload" })).not.toBeInTheDocument();
    expect(screen.getByText("folder missing")).toBeInTheDocument();
    expect(screen.getByText(/Last backup .*2026/)).toBeInTheDocument();
    // A name that looks like markup is shown as it stands.
    expect(screen.getByText("/home/u/<b>dev</b>")).toBeInTheDocument();
    expect(document.querySelector(".bk-path b")).toBeNull();
    expect(screen.getByText("Not backed up yet")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Remove /home/u/gone from the list" }));
    expect(host.callsOf("remove_folder")).toEqual([{ path: "/home/u/gone" }]);
    expect(screen.queryByText("/home/u/gone")).not.toBeInTheDocument();
  });

  it("shows a failed folder list as an error with the empty-list line", async () => {
    new MockHost({
      expiry_status: () => null,
      get_resume_status: () => {
        throw "state unreadable";
      },
      list_remembered_folders: () => {
        throw "cannot read the local state";
      },
    });
    renderPage("/");
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("cannot read the local state");
    expect(screen.queryByText("state unreadable")).not.toBeInTheDocument();
    expect(screen.getByText(/No folders yet/)).toBeInTheDocument();
  });
});
