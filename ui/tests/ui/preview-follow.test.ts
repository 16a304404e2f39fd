// The open preview window follows typing in the editor; with no preview
// window the page it would be sent is never built. A file of its own: whether
// a preview window has asked is kept for the window's life, as in the program.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CmsStore } from "../../src/stores/cms.svelte";
import { answerPreview } from "../../src/preview/editorLink";
import { installBridge, installStorage, type FakeBridge } from "./fakes";

let bridge: FakeBridge;

beforeEach(() => {
  installStorage();
  bridge = installBridge();
  vi.stubGlobal("window", new EventTarget());
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the preview following the editor", () => {
  it("builds the page after a pause in typing only once a preview window has asked for it", async () => {
    const cms = new CmsStore();
    cms.selectedProjectName = "blog";
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const stop = answerPreview({ cms, save: () => {} });
    await vi.advanceTimersByTimeAsync(0);
    // The page is built from the whole site's data: its read is the first step.
    const builds = () => bridge.named("get_project_build_data_api").length;
    const typeAndPause = async () => {
      for (let i = 0; i < 3; i++) window.dispatchEvent(new Event("input"));
      await vi.advanceTimersByTimeAsync(1000);
    };

    await typeAndPause();
    expect(builds()).toBe(0);

    bridge.fire("preview-request-sync", null);
    await vi.advanceTimersByTimeAsync(0);
    expect(builds()).toBe(1);
    await typeAndPause();
    expect(builds()).toBe(2);

    stop();
    await typeAndPause();
    expect(builds()).toBe(2);
  });
});
