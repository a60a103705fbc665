import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { deferred, MockHost } from "../../test/mockHost";
import { restoreOpened, restorePreview } from "../../test/fixtures";
import { golden } from "../../test/golden";
import { renderPage, screenTest } from "../../test/renderPage";
import type { AppInfo, RestoreOpened, RestorePreview } from "../../types";

const flush = () => act(async () => {});
const pause = async (ms = 350) => {
  act(() => vi.advanceTimersByTime(ms));
  await flush();
};

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

// Reaches the preview the way a user does: a lookup whose answer opens the session.
async function openPreview(
  preview: (options: Record<string, unknown>) => unknown = () => restorePreview(),
  opened: RestoreOpened = restoreOpened(),
  // null: the shell has not answered yet.
  os: string | null = "windows",
) {
  const host = new MockHost({
    expiry_status: () => null,
    list_remembered_folders: () => [],
    get_resume_status: () => ({ interrupted: false, uploads: [] }),
    restore_open: () => opened,
    restore_discard: () => null,
    app_info: () => (os === null ? new Promise(() => {}) : { ...golden<AppInfo>("AppInfo"), os }),
    restore_preview: (args) => preview(args.options as Record<string, unknown>),
  });
  const page = renderPage("/restore");
  fireEvent.change(screen.getByLabelText("Backup code"), { target: { value: "ABCDEFGHJKMNPQRS" } });
  fireEvent.click(screen.getByRole("button", { name: "Look up backup" }));
  await flush();
  expect(page.path()).toBe("/restore/preview");
  return { host, page };
}

const target = () => screen.getByLabelText("Target folder");
const setTarget = (value: string) => fireEvent.change(target(), { target: { value } });
const restoreNow = () => screen.getByRole("button", { name: "Restore now" });

describe("RestorePreviewScreen", screenTest, () => {
  it("asks for no plan without a target and explains why", async () => {
    const { host } = await openPreview();
    await pause();
    expect(screen.getByText("Choose a target folder.")).toHaveClass("rs-field-error");
    expect(screen.getByText("Choose where to restore to, to see the plan.")).toBeInTheDocument();
    expect(host.callsOf("restore_preview")).toHaveLength(0);
    expect(restoreNow()).toBeDisabled();
  });

  it("makes one request 350 ms after the last keystroke, with the target as typed", async () => {
    const { host, page } = await openPreview();
    for (const text of [" /", " /h", " /ho", " /home "]) {
      setTarget(text);
      await pause(200);
    }
    expect(host.callsOf("restore_preview")).toHaveLength(0);
    expect(screen.getByText("Updating the preview...")).toBeInTheDocument();
    await pause(150);
    expect(host.callsOf("restore_preview")).toEqual([{ session_id: "rs-1", options: { target_root: " /home " } }]);
    expect(screen.getByRole("heading", { name: "Plan" })).toBeInTheDocument();
    expect(page.session().restore.preview).toEqual(restorePreview());
    expect(restoreNow()).toBeEnabled();

    // While a new plan is on its way the old one is only a hint: nothing may start from it.
    host.on("restore_apply", () => ({ job_id: "job-1" }));
    setTarget("/home/other");
    expect(screen.getByText("Updating the preview...")).toBeInTheDocument();
    expect(restoreNow()).toBeDisabled();
    fireEvent.click(restoreNow());
    await pause(100);
    expect(host.callsOf("restore_apply")).toHaveLength(0);
    expect(restoreNow()).toBeDisabled();
    await pause(250);
    expect(restoreNow()).toBeEnabled();
  });

  it("drops an answer for older options even when it arrives last", async () => {
    const answers: ReturnType<typeof deferred<RestorePreview>>[] = [];
    await openPreview(() => {
      const d = deferred<RestorePreview>();
      answers.push(d);
      return d.promise;
    });
    setTarget("/old");
    await pause();
    setTarget("/new");
    await pause();
    expect(answers).toHaveLength(2);
    answers[1].resolve(restorePreview({ target_root: "/new" }));
    await flush();
    answers[0].resolve(restorePreview({ target_root: "/old" }));
    await flush();
    expect(screen.getByText("/new", { selector: "strong" })).toBeInTheDocument();
    expect(screen.queryByText("/old", { selector: ".rs-path" })).not.toBeInTheDocument();
  });

  it("removes the plan and asks nothing for a relative target", async () => {
    const { host } = await openPreview();
    setTarget("/home/you/restored");
    await pause();
    expect(screen.getByRole("heading", { name: "Plan" })).toBeInTheDocument();
    setTarget("restored");
    await pause();
    expect(host.callsOf("restore_preview")).toHaveLength(1);
    expect(screen.queryByRole("heading", { name: "Plan" })).not.toBeInTheDocument();
    expect(
      screen.getByText("Enter a full path, for example C:\\Users\\you\\restored or /home/you/restored, or use Choose folder."),
    ).toHaveClass("rs-field-error");
    setTarget("\\\\server\\share");
    await pause();
    expect(host.callsOf("restore_preview")).toHaveLength(2);
  });

  it.each([
    ["linux", "Enter a full path, for example /home/you/restored, or use Choose folder."],
    [null, "Enter a full path, or use Choose folder."],
  ])("gives the example of a full target of the system %j", async (os, help) => {
    await openPreview(undefined, undefined, os);
    setTarget("restored");
    await pause();
    expect(screen.getByText(help)).toHaveClass("rs-field-error");
  });

  it("shows a failed preview and keeps Restore now disabled", async () => {
    await openPreview(() => {
      throw "the target folder is a file";
    });
    setTarget("/t");
    await pause();
    expect(screen.getByText("the target folder is a file")).toHaveClass("error");
    expect(restoreNow()).toBeDisabled();
  });

  it("needs the confirmation of redirected items again when the plan redirects other items", async () => {
    const redirect = (dest: string) =>
      restorePreview({
        needs_redirect_ack: true,
        redirected_items: ["git config"],
        items: [{ name: "git config", secret: false, redirected_to: dest, counts: { create: 1, identical: 0, different: 0, skipped: 0, bytes_to_write: 10 } }],
      });
    let dest = "/home/u/.gitconfig";
    const { host } = await openPreview(() => redirect(dest));
    setTarget("/t");
    await pause();
    const notice = screen.getByText(/^Tick/);
    expect(notice).toHaveTextContent("Tick the confirmation about real locations above to continue.");
    // The notice sits in the bar at the bottom of the window; its link brings the confirmation into view, ready to tick.
    const box = screen.getByRole("checkbox", { name: "I understand and allow these items to be written outside the target folder" });
    const scrolled = vi.spyOn(Element.prototype, "scrollIntoView");
    onTestFinished(() => scrolled.mockRestore());
    fireEvent.click(within(notice).getByRole("button", { name: "the confirmation about real locations" }));
    expect(scrolled.mock.contexts).toEqual([box]);
    expect(box).toHaveFocus();
    expect(restoreNow()).toBeDisabled();
    expect(screen.getByText("/home/u/.gitconfig", { selector: ".rs-path" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("checkbox", { name: "I understand and allow these items to be written outside the target folder" }));
    expect(restoreNow()).toBeEnabled();

    dest = "/elsewhere/.gitconfig";
    fireEvent.change(screen.getByRole("combobox", { name: "Default conflict action" }), { target: { value: "skip" } });
    await pause();
    expect(host.callsOf("restore_preview").at(-1)).toEqual({ session_id: "rs-1", options: { target_root: "/t", on_conflict: "skip" } });
    expect(restoreNow()).toBeDisabled();
    expect(screen.getByRole("checkbox", { name: /I understand/ })).not.toBeChecked();
  });

  it("sums up what the repositories will do as well as the files (the shell's golden preview)", async () => {
    const plan = golden<RestorePreview>("RestorePreview");
    // Nothing but repositories to rebuild, both over folders that exist.
    const onlyRepos: RestorePreview = {
      ...plan,
      totals: { create: 0, identical: 0, different: 0, skipped: 0, bytes_to_write: 0 },
      redirected_items: [],
      repos: { ...plan.repos, will_rebuild: 2, will_move_aside: 2 },
    };
    const cases: [RestorePreview, string][] = [
      [
        plan,
        "Will write 10 new files and replace 1 existing file (5.0 KiB), rebuild 2 repositories (1 existing repository folder moved aside first), keeping a backup copy of what is replaced unless you chose otherwise, under /home/ana/restored, plus 2 items at their real locations.",
      ],
      [
        onlyRepos,
        "Will write 0 new files and replace 0 existing files (0 B), rebuild 2 repositories (2 existing repository folders moved aside first), keeping a backup copy of what is replaced unless you chose otherwise, under /home/ana/restored.",
      ],
    ];
    for (const [answer, summary] of cases) {
      const { page } = await openPreview(() => answer);
      setTarget("/home/ana/restored");
      await pause();
      // One line in the bar, cut short in a narrow window: the whole sentence is its tooltip.
      const card = screen.getByRole("heading", { name: "Summary" }).parentElement!;
      const line = card.querySelector("p")!;
      expect(line).toHaveTextContent(summary);
      expect(line).toHaveAttribute("title", summary);
      page.unmount();
    }
  });

  it("shows each item by its name and names it by its key in policies and conflicts (the shell's golden records)", async () => {
    const { host } = await openPreview(() => golden<RestorePreview>("RestorePreview"), golden<RestoreOpened>("RestoreOpened"));
    setTarget("/home/ana/restored");
    await pause();
    const rows = document.querySelector(".rs-items")!;
    // A name the display escapes is shown escaped; its policy goes under the name the backup holds it by.
    fireEvent.change(within(rows as HTMLElement).getByRole("combobox", { name: "Action for my\\u{A0}project" }), { target: { value: "skip" } });
    await pause();
    expect(host.callsOf("restore_preview").at(-1)?.options).toMatchObject({ item_policies: { "my\u00A0project": "skip" } });
    // The conflicts of the plan find their rows by key: the repository's and the git configuration's.
    const badged = Array.from(rows.querySelectorAll("li"))
      .filter((li) => li.querySelector(".rs-badge.rs-warn"))
      .map((li) => li.querySelector(".rs-itemname")!.firstChild!.textContent!.trim());
    expect(badged).toEqual(["app", "Git configuration"]);
    expect(screen.getByText(/Choose the action for each item \(4\)/)).toBeInTheDocument();
    // A repository's lines call its files secret exactly when its row carries the badge.
    const card = screen.getByRole("heading", { name: /^Repositories/ }).parentElement!;
    const secretLines = new Map<string, boolean>();
    let repo = "";
    for (const line of Array.from(card.querySelectorAll("li"), (li) => li.textContent!)) {
      if (line.includes("  ->  ")) repo = line.split("  ->  ")[0];
      else secretLines.set(repo, (secretLines.get(repo) ?? false) || line.includes("[SECRET]"));
    }
    for (const li of Array.from(rows.querySelectorAll("li"))) {
      const name = li.querySelector(".rs-itemname")!.firstChild!.textContent!.trim();
      if (secretLines.has(name)) expect(secretLines.get(name), name).toBe(li.querySelector(".rs-secret") !== null);
    }
    expect(secretLines.has("app")).toBe(true);
  });

  it("ticks extension installs when extensions are listed and sends the choice", async () => {
    const { host, page } = await openPreview(() =>
      restorePreview({ extensions: { vscode: ["ms-python.python"], zed: [], notes: [], will_install: true } }),
    );
    host.on("restore_apply", () => ({ job_id: "job-5" }));
    setTarget("/t");
    await pause();
    const tick = screen.getByRole("checkbox", { name: /Install editor extensions/ });
    expect(tick).toBeChecked();
    fireEvent.click(tick);
    expect(screen.getByText("Updating the preview...")).toBeInTheDocument();
    await pause();
    expect(host.callsOf("restore_preview").at(-1)?.options).toEqual({ target_root: "/t", install_extensions: false });
    fireEvent.click(restoreNow());
    await flush();
    expect(host.callsOf("restore_apply")).toEqual([
      { session_id: "rs-1", options: { target_root: "/t", install_extensions: false, allow_redirect: false } },
    ]);
    expect(page.path()).toBe("/restore/progress");
    expect(page.session().restore).toMatchObject({ status: "running", jobId: "job-5" });
  });

  it("shows a staging note once when both the backup's summary and the plan carry it", async () => {
    const note = "notes in w: not staged";
    const base = restoreOpened();
    await openPreview(
      () => restorePreview({ warnings: [note, "only in the plan"] }),
      { ...base, summary: { ...base.summary, warnings: [note] } },
    );
    setTarget("/t");
    await pause();
    expect(screen.getAllByText(note)).toHaveLength(1);
    expect(screen.getByText("only in the plan")).toBeInTheDocument();
  });

  it("leaves the extension installs unticked when only notes are listed", async () => {
    await openPreview(() => restorePreview({ extensions: { vscode: [], zed: [], notes: ["extensions.json unreadable"], will_install: false } }));
    setTarget("/t");
    await pause();
    expect(screen.getByRole("checkbox", { name: /Install editor extensions/ })).not.toBeChecked();
  });

  it("switches conversation history off by its own name, and sets and clears an item's action", async () => {
    const { host } = await openPreview(() =>
      restorePreview({ conflicts: [{ item: "app", count: 1, example: "/t/app/a.txt", policy: "overwrite-all", key: "repos/app" }] }),
    );
    setTarget("/t");
    await pause();
    expect(screen.queryByRole("checkbox", { name: "Shell history" })).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole("checkbox", { name: "Conversation history" }));
    await pause();
    expect(host.callsOf("restore_preview").at(-1)?.options).toEqual({ target_root: "/t", no_history: true });

    expect(screen.getByText("1 conflict", { selector: ".rs-badge" })).toBeInTheDocument();
    expect(screen.getByText(/Action: overwrite-all\./)).toBeInTheDocument();
    const action = screen.getByRole("combobox", { name: "Action for app" });
    fireEvent.change(action, { target: { value: "stop" } });
    await pause();
    expect(host.callsOf("restore_preview").at(-1)?.options).toMatchObject({ item_policies: { "repos/app": "stop" } });
    fireEvent.change(action, { target: { value: "" } });
    await pause();
    expect(host.callsOf("restore_preview").at(-1)?.options).toMatchObject({ item_policies: {} });
    // Every item of the backup can be given an action, also ones the plan leaves out.
    expect(within(document.querySelector(".rs-items")!).getByText("ssh")).toBeInTheDocument();
  });

  it("shows a refused start and keeps the session", async () => {
    const { host, page } = await openPreview();
    host.on("restore_apply", () => {
      throw "stopped before writing anything: the repository folder /t/app already exists and the policy for it is 'stop'";
    });
    setTarget("/t");
    await pause();
    fireEvent.click(restoreNow());
    await flush();
    expect(screen.getByText(/stopped before writing anything/)).toHaveClass("error");
    expect(page.session().restore.sessionId).toBe("rs-1");
    expect(restoreNow()).toBeEnabled();
  });

  // The opened backup was downloaded: only Cancel, a deliberate choice, gives it up.
  it("keeps the session on Escape, also pressed in the target field", async () => {
    const { host, page } = await openPreview();
    fireEvent.keyDown(document.body, { key: "Escape" });
    fireEvent.keyDown(target(), { key: "Escape" });
    await pause(0);
    expect(host.callsOf("restore_discard")).toEqual([]);
    expect(page.path()).toBe("/restore/preview");
    expect(page.session().restore.sessionId).toBe("rs-1");
  });

  it("discards the session on Cancel, and when left through the frame", async () => {
    const first = await openPreview();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await flush();
    expect(first.host.callsOf("restore_discard")).toEqual([{ session_id: "rs-1" }]);
    expect(first.page.path()).toBe("/");
    first.page.unmount();

    const second = await openPreview();
    fireEvent.click(screen.getByRole("link", { name: "zembra" }));
    await pause(0);
    expect(second.host.callsOf("restore_discard")).toEqual([{ session_id: "rs-1" }]);
    expect(second.page.session().restore.sessionId).toBeNull();
  });
});
