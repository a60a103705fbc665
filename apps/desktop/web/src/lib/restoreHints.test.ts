import { describe, expect, it } from "vitest";
import { localServer } from "./restoreHints";

describe("localServer", () => {
  it.each([
    ["http://127.0.0.1:8787", "http://127.0.0.1:8787"],
    [" http://localhost:41234/// ", "http://localhost:41234"],
    ["http://127.9.8.7/api", "http://127.9.8.7"],
    ["http://[::1]:9/", "http://[::1]:9"],
    ["http://backups.localhost:9", "http://backups.localhost:9"],
    // Whatever the URL carries besides the server is not shown.
    ["http://ana:secret@localhost:9/x?y", "http://localhost:9"],
    ["https://backups.example.com", null],
    ["http://127.0.0.1.example.com", null],
    ["http://localhost.example.com", null],
    ["http://10.0.0.2:8787", null],
    ["not a url", null],
    ["", null],
    [null, null],
  ])("%j is %j", (url, origin) => {
    expect(localServer(url)).toBe(origin);
  });
});
