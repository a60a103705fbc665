// Walks the built page in headless Chromium with the scripted fake host standing in for the shell:
// a backup from the first folder to the code, then a restore from that code to the report, in the
// light and the dark colour scheme, with screenshots of every screen under test-results/screenshots/;
// then where the focus goes, the quit dialog by keyboard, and the waiting bar under reduced motion.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdir, mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const dist = path.join(root, "dist");
const results = path.join(root, "test-results");
const shots = path.join(results, "screenshots");
const fakeHostDir = path.join(results, "fake-host");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

let server;
let baseUrl;
let fakeHostScript;
const profiles = [];

// Serves dist/ over loopback, as the shell serves the embedded files.
function serveDist() {
  return new Promise((resolve) => {
    const s = createServer(async (req, res) => {
      const urlPath = decodeURIComponent(new URL(req.url, "http://x").pathname);
      const file = path.join(dist, urlPath === "/" ? "index.html" : urlPath);
      if (!file.startsWith(dist + path.sep)) return res.writeHead(403).end();
      try {
        const body = await readFile(file);
        res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" }).end(body);
      } catch {
        res.writeHead(404).end();
      }
    });
    s.listen(0, "127.0.0.1", () => resolve(s));
  });
}

async function launch(colorScheme, { reducedMotion = "no-preference" } = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), "zembra-chromium-"));
  profiles.push(profile);
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 1000, height: 760 },
    colorScheme,
    reducedMotion,
  });
  await context.addInitScript({ content: fakeHostScript });
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(60_000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  return { context, page, errors };
}

// WCAG contrast ratio of two computed "rgb(r, g, b)" colours.
function contrast(a, b) {
  const lum = (css) => {
    const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement);

const shot = (page, name) => page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });

before(async () => {
  await rm(results, { recursive: true, force: true });
  await mkdir(shots, { recursive: true });
  await build({
    configFile: false,
    root,
    logLevel: "warn",
    build: {
      outDir: fakeHostDir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: path.join(root, "dev/install-fake-host.ts"), formats: ["iife"], name: "zembraFakeHost", fileName: () => "fake-host.js" },
    },
  });
  fakeHostScript = await readFile(path.join(fakeHostDir, "fake-host.js"), "utf8");
  server = await serveDist();
  baseUrl = `http://127.0.0.1:${server.address().port}/`;
});

after(async () => {
  server?.close();
  await Promise.all(profiles.map((p) => rm(p, { recursive: true, force: true })));
});

test("the production bundle carries no fake host", async () => {
  const assets = await readdir(path.join(dist, "assets"));
  for (const name of assets.filter((n) => n.endsWith(".js"))) {
    const text = await readFile(path.join(dist, "assets", name), "utf8");
    assert.ok(!text.includes("__ZEMBRA_FAKE__") && !text.includes("fake-step"), `${name} holds the fake host`);
  }
});

for (const scheme of ["light", "dark"]) {
  test(`backup to a code, then restore from it (${scheme})`, async () => {
    const { context, page, errors } = await launch(scheme);
    try {
      await page.goto(`${baseUrl}?fake-step=80#/`);
      await page.getByRole("heading", { name: "zembra", level: 1 }).waitFor();
      await page.getByText("No folders yet.", { exact: false }).waitFor();
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(background, scheme === "dark" ? "rgb(20, 23, 27)" : "rgb(246, 247, 249)");
      await shot(page, `${scheme}-1-home`);

      // Backup: add a folder, tick, start, follow, keep the code.
      await page.getByRole("link", { name: /Back up this PC/ }).click();
      // A first visit without folders is greeted with a hint, not with the shell's refusal.
      await page.getByText("Nothing found yet. Add a folder above", { exact: false }).waitFor();
      assert.equal(await page.getByRole("alert").count(), 0);
      await page.getByRole("button", { name: "Add folder..." }).click();
      const notes = page.getByRole("checkbox", { name: "/home/you/dev/notes" });
      await notes.waitFor();
      // The tick follows the shell's answer, not the click: click, then wait for the new totals.
      await notes.click();
      await page.getByRole("region", { name: "Totals" }).getByText("4 items").waitFor();
      await page.getByRole("checkbox", { name: "Include Claude and Codex conversation history" }).click();
      await page.getByRole("region", { name: "Totals" }).getByText("5 items").waitFor();
      await page.getByRole("button", { name: "2 warnings (show)" }).click();
      await shot(page, `${scheme}-2-backup-list`);

      await page.getByRole("button", { name: "Start backup" }).click();
      await page.getByRole("heading", { name: "Backing up" }).waitFor();
      await page.getByRole("heading", { name: "Your code is ready" }).waitFor();
      await page.getByText("Job running: backup – Open").waitFor();
      await shot(page, `${scheme}-3-backup-progress`);

      const codeBox = page.getByRole("textbox", { name: "Backup code" });
      await codeBox.waitFor();
      await page.getByRole("heading", { name: "Your backup is ready" }).waitFor();
      assert.ok(await isFocused(page.getByRole("button", { name: "Copy code" })), "Copy code has the focus");
      const code = await codeBox.inputValue();
      assert.match(code, /^[0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{4}){3}$/);
      await codeBox.click();
      assert.equal(await codeBox.evaluate((box) => box.value.slice(box.selectionStart, box.selectionEnd)), code);
      assert.equal(new URL(page.url()).hash, "#/backup/code");
      await shot(page, `${scheme}-4-backup-code`);
      // The code was not copied: Done asks before it lets the code go.
      await page.getByRole("button", { name: "Done" }).click();
      await page.getByRole("group", { name: "Confirm leaving" }).waitFor();
      await page.getByRole("button", { name: "Leave" }).click();
      await page.getByText("Last backup ", { exact: false }).waitFor();

      // Restore: type the code, look it up, preview, approve, read the report.
      await page.getByRole("link", { name: /Restore on this PC/ }).click();
      const field = page.getByLabel("Backup code");
      await field.waitFor();
      assert.ok(await isFocused(field), "the code field has the focus on arrival");
      // A field's edge stands out from its card, and a field marked invalid shows it.
      const [edge, card, danger] = await field.evaluate((el) => [
        getComputedStyle(el).borderTopColor,
        getComputedStyle(el.closest(".card")).backgroundColor,
        getComputedStyle(document.documentElement).getPropertyValue("--danger").trim(),
      ]);
      assert.ok(contrast(edge, card) >= 3, `field border ${edge} on ${card} is below 3:1`);
      await field.fill("ABCU");
      const invalidEdge = await field.evaluate((el) => getComputedStyle(el).borderTopColor);
      assert.equal(invalidEdge, await page.evaluate((hex) => {
        const probe = document.createElement("span");
        probe.style.color = hex;
        document.body.append(probe);
        const rgb = getComputedStyle(probe).color;
        probe.remove();
        return rgb;
      }, danger));
      await field.fill(code.toLowerCase().replaceAll("-", " "));
      await page.getByText("Looks good.").waitFor();
      await shot(page, `${scheme}-5-restore-code`);
      await page.getByRole("button", { name: "Look up backup" }).click();
      await page.getByRole("heading", { name: "Restore preview" }).waitFor();
      await page.getByLabel("Target folder").fill("/home/you/existing");
      await page.getByRole("heading", { name: "Plan" }).waitFor();
      await page.getByRole("heading", { name: "Conflicts" }).waitFor();
      const restoreNow = page.getByRole("button", { name: "Restore now" });
      assert.equal(await restoreNow.isDisabled(), true);
      await page.getByRole("checkbox", { name: "I understand and allow these items to be written outside the target folder" }).check();
      await page.waitForFunction(() => {
        const b = [...document.querySelectorAll("button")].find((x) => x.textContent === "Restore now");
        return b && !b.disabled;
      });
      // The action bar stays at the bottom of a window of 760 px too.
      assert.equal(await page.locator(".rs-approve").evaluate((el) => getComputedStyle(el).position), "sticky");
      await shot(page, `${scheme}-6-restore-preview`);

      await restoreNow.click();
      await page.getByRole("heading", { name: "Restoring" }).waitFor();
      await shot(page, `${scheme}-7-restore-progress`);
      await page.getByRole("heading", { name: "Restore report" }).waitFor();
      await page.getByText("Restore finished", { exact: true }).waitFor();
      await page.getByText("Target folder:").waitFor();
      await shot(page, `${scheme}-8-restore-report`);
      await page.getByRole("button", { name: "Done" }).click();
      await page.getByRole("heading", { name: "zembra", level: 1 }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

test("a restore that fails is reported as failed, never as finished", async () => {
  const { context, page, errors } = await launch("light");
  try {
    await page.goto(`${baseUrl}?fake-step=30&fake-outcome=failed#/restore`);
    await page.getByLabel("Backup code").fill("ABCD-EFGH-JKMN-PQRS");
    await page.getByRole("button", { name: "Look up backup" }).click();
    await page.getByRole("heading", { name: "Restore preview" }).waitFor();
    await page.getByRole("checkbox", { name: "Configs" }).uncheck();
    await page.getByLabel("Target folder").fill("/home/you/restored");
    await page.getByRole("heading", { name: "Plan" }).waitFor();
    // A tall window keeps the action bar in view at its bottom as well.
    await page.setViewportSize({ width: 1000, height: 1000 });
    assert.equal(await page.locator(".rs-approve").evaluate((el) => getComputedStyle(el).position), "sticky");
    await page.setViewportSize({ width: 1000, height: 760 });
    await page.getByRole("button", { name: "Restore now" }).click();
    await page.getByRole("heading", { name: "Restore report" }).waitFor();
    await page.getByText("Restore failed", { exact: true }).waitFor();
    await page.getByText("No space left on device", { exact: false }).waitFor();
    assert.equal(await page.getByText("Restore finished").count(), 0);
    await shot(page, "light-9-restore-failed");
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

test("the quit dialog by keyboard, and the waiting bar under reduced motion", async () => {
  const { context, page, errors } = await launch("light", { reducedMotion: "reduce" });
  try {
    // The page's clock stands still while the bar is looked at, so the lookup cannot end first however slow
    // the machine.
    await page.clock.install();
    await page.goto(`${baseUrl}#/restore`);
    const field = page.getByLabel("Backup code");
    await field.waitFor();
    await page.clock.pauseAt(Date.now() + 60_000);
    // A lookup that waits for the server shows the bar without a value: full width and dimmed, not a
    // segment standing still at a third, which would read as real progress.
    await field.fill("0000-0000-0000-0000");
    await page.getByRole("button", { name: "Look up backup" }).click();
    const bar = page.getByRole("progressbar", { name: "Contacting the server" });
    await bar.waitFor();
    const [barWidth, fillWidth, opacity] = await bar.evaluate((el) => {
      const fill = el.querySelector(".progress-fill");
      return [el.getBoundingClientRect().width, fill.getBoundingClientRect().width, getComputedStyle(fill).opacity];
    });
    assert.equal(fillWidth, barWidth);
    assert.equal(opacity, "0.4");
    await shot(page, "light-10-reduced-motion-lookup");
    await page.clock.resume();
    await page.getByText("No backup was found for this code.").waitFor();
    assert.ok(await isFocused(field), "the field has the focus again after a failed lookup");

    // The shell runs a job this page does not follow, as it would for a page loaded anew while a restore runs.
    await page.evaluate(() => window.__ZEMBRA_FAKE__.emit("app://close-requested", { close: 1, job_running: true }));
    const dialog = page.getByRole("dialog", { name: "Quit while a job is running?" });
    await dialog.waitFor();
    const keep = page.getByRole("button", { name: "Keep working" });
    const quit = page.getByRole("button", { name: "Stop and quit" });
    assert.ok(await isFocused(keep));
    await page.keyboard.press("Tab");
    assert.ok(await isFocused(quit));
    await page.keyboard.press("Tab");
    assert.ok(await isFocused(keep), "Tab stays inside the dialog");
    await page.keyboard.press("Shift+Tab");
    assert.ok(await isFocused(quit));
    await shot(page, "light-11-quit-dialog");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
