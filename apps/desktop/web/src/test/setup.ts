import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// What a test waits for (findBy…, waitFor) can take a busy machine far longer than the default second; a
// failing wait still ends well within a screen test's own limit.
configure({ asyncUtilTimeout: 15_000 });

// jsdom lays nothing out, so nothing it holds ever changes size.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

// Nor does it scroll: bringing an element into view does nothing here (a test may spy on it).
Element.prototype.scrollIntoView ??= function () {};

afterEach(() => {
  cleanup();
  delete window.__ZEMBRA_HOST__;
});
