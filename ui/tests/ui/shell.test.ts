/// <reference types="node" />
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { ToastStore } from "../../src/lib/toast.svelte";
import { ModalStore } from "../../src/lib/modal.svelte";
import { Trans } from "../../src/lib/trans.svelte";
import { containerVariables, frameVariables, stripStepMarker, baseFontPercent } from "../../src/lib/appearance";
import { invoke } from "../../src/lib/bridge";
import { installBridge } from "./fakes";
import { knownSubdomain, shownSiteAddress, siteHost, subdomainOf } from "../../src/lib/siteAddress";
import { liveAddress } from "../../src/editor/sidebarRules";

describe("toast", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps a second toast for a full 3,000 ms", () => {
    const toast = new ToastStore();
    toast.show("first");
    vi.advanceTimersByTime(2000);
    toast.show("second");
    vi.advanceTimersByTime(2999);
    expect([toast.visible, toast.message]).toEqual([true, "second"]);
    vi.advanceTimersByTime(1);
    expect(toast.visible).toBe(false);
  });

  it("does not hide a progress toast with the timer of an earlier plain toast", () => {
    const toast = new ToastStore();
    toast.show("plain");
    toast.showProgress("working");
    vi.advanceTimersByTime(10_000);
    expect([toast.visible, toast.isLoading, toast.message]).toEqual([true, true, "working"]);
    toast.hide();
    expect(toast.visible).toBe(false);
  });
});

// The update service compares the running version with the feed's, so the
// build, the interface package and the page agree on who the program is.
describe("identity", () => {
  const repository = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
  const read = (file: string) => readFileSync(resolve(repository, file), "utf8");

  it("is version 1.0.0 in the build and in the interface package", () => {
    expect(read("CMakeLists.txt")).toMatch(/^project\(quorvane VERSION 1\.0\.0 /m);
    expect(JSON.parse(read("ui/package.json")).version).toBe("1.0.0");
  });

  it("declares the page Japanese (the language object sets it once chosen)", () => {
    expect(read("ui/index.html")).toMatch(/<html lang="ja">/);
  });
});

describe("message dialog store", () => {
  it("resets missing optional members and clears callbacks on hide", () => {
    const modal = new ModalStore();
    const onConfirm = vi.fn();
    modal.show({ title: "A", message: "m", mode: "confirm", confirmLabel: "Go", onConfirm, placeholder: "p" });
    modal.show({ title: "B", message: "n", mode: "info" });
    expect([modal.title, modal.mode, modal.confirmLabel, modal.placeholder, modal.onConfirm, modal.html]).toEqual(["B", "info", "", "", null, false]);
    modal.hide();
    expect([modal.visible, modal.onClose, modal.onConfirm, modal.onDiscard]).toEqual([false, null, null, null]);
    expect(onConfirm).not.toHaveBeenCalled();
  });
});

describe("language object", () => {
  it("looks texts up in the current language and stores a new language", async () => {
    const bridge = installBridge().answer("load_system_config_command", { lang: "en", email: "a@b.c" });
    const trans = new Trans();
    expect(trans.t("BACK_TO_LIST")).toBe("Back to List");
    await trans.setLanguage("ja");
    expect(trans.t("BACK_TO_LIST")).toBe("一覧に戻る");
    expect(trans.t("LABEL_CURRENT_VERSION", { ver: "1.2" })).toBe("現在のバージョン：v1.2");
    expect(bridge.named("save_system_config_command")[0].args).toEqual({ cfg: { lang: "ja", email: "a@b.c" } });
  });

  it("keeps the new language when storing it fails", async () => {
    installBridge().fail("load_system_config_command", "disk full");
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const trans = new Trans();
    await trans.setLanguage("ja");
    expect(trans.lang).toBe("ja");
    expect(spy).toHaveBeenCalled();
    spy.mockRestore();
  });
});

describe("appearance", () => {
  const base = { scheme: "green", radius: "round", fontSize: "huge", style: "wordpress", siteOpen: true, sidebarHidden: false };

  it.each([
    ["standard frame uses the scheme's colours", base, { "--pico-background-color": "#f0fdf4", "--pico-color": "inherit", "--pico-border-radius": "24px", "--app-base-font-size": "132%", "--sidebar-offset": "240px" }],
    ["dark is dark whatever the scheme", { ...base, style: "dark" }, { "--pico-background-color": "#0f172a", "--wp-sidebar-bg": "#0f172a", "--app-h6-size": "0.85rem" }],
    ["dark marks the open tab in the colour of its frame's buttons", { ...base, style: "dark" }, { "--wp-sidebar-active": "#34d399", "--wp-sidebar-active-text": "#064e3b" }],
    ["dark's default marks it in its default blue", { ...base, style: "dark", scheme: "wordpress" }, { "--wp-sidebar-active": "#38bdf8", "--wp-sidebar-active-text": "#0f172a" }],
    ["blog takes the blog page colours", { ...base, style: "blog", scheme: "sky" }, { "--pico-background-color": "#f0f9ff", "--pico-color": "#0369a1", "--app-h6-size": "1.15rem" }],
    ["no site means no sidebar offset", { ...base, siteOpen: false }, { "--sidebar-offset": "0px" }],
    ["unknown values fall back to the defaults", { ...base, scheme: "neon", radius: "x", fontSize: "y" }, { "--pico-primary": "#2271b1", "--pico-primary-underline": "rgba(34, 113, 177, 0.5)", "--pico-primary-focus": "rgba(34, 113, 177, 0.25)", "--pico-border-radius": "6px", "--app-base-font-size": "110%" }],
  ])("%s", (_name, input, expected) => {
    expect(containerVariables(input)).toMatchObject(expected);
  });

  it.each([
    ["blog", "orange", { "--blog-primary": "#fb923c", "--dash-primary": "#fb923c", "--dash-border-radius": "12px" }],
    ["blog", "unknown", { "--blog-primary": "#10b981" }],
    ["dark", "sky", { "--pico-primary": "#38bdf8", "--pico-primary-inverse": "#0f172a", "--dash-border-radius": "8px" }],
    ["dark", "unknown", { "--dash-primary": "#38bdf8", "--pico-primary-hover": "#0284c7" }],
  ])("frame variables of %s with scheme %s", (style, scheme, expected) => {
    expect(frameVariables(style, scheme)).toMatchObject(expected);
  });

  it("rounds the base text size and strips step markers", () => {
    expect([baseFontPercent("normal"), baseFontPercent("large"), baseFontPercent("huge")]).toEqual([110, 121, 132]);
    expect(stripStepMarker("[2/3]   Executing")).toBe("Executing");
    expect(stripStepMarker("No marker [1/2]")).toBe("No marker [1/2]");
  });
});

describe("command bridge", () => {
  it.each([
    ["a body not written yet says so after its code", "ERR_NOT_BUILT: deploy_wrangler_api", "ERR_NOT_BUILT: deploy_wrangler_api (this function is not available in this version of the program)"],
    ["an explained text is not explained twice", "ERR_NOT_BUILT: x (this function is not available in this version of the program)", "ERR_NOT_BUILT: x (this function is not available in this version of the program)"],
    ["any other error text passes unchanged", "ERR_PROJECT_API_TOKEN_NOT_FOUND: blog", "ERR_PROJECT_API_TOKEN_NOT_FOUND: blog"],
    ["an Error object becomes its message", new Error("socket closed"), "socket closed"],
  ])("%s", async (_name, thrown, expected) => {
    installBridge().answer("some_command", () => { throw thrown; });
    await expect(invoke("some_command", {})).rejects.toBe(expected);
  });
});

describe("site address", () => {
  it.each([
    ["the Worker's address", "blog", "", "me", "blog.me.workers.dev"],
    ["a custom domain wins, trimmed", "blog", "  www.example.test ", "me", "www.example.test"],
    ["a custom domain without a known subdomain", "blog", "www.example.test", "", "www.example.test"],
    ["white space is no custom domain", "blog", "   ", "me", "blog.me.workers.dev"],
    ["no subdomain and no custom domain", "blog", null, "", ""],
    ["no site name", "", undefined, "me", ""],
    ["the placeholder is passed on as a subdomain", "blog", "", "your-subdomain", "blog.your-subdomain.workers.dev"],
  ])("builds the host: %s", (_case, site, custom, subdomain, expected) => {
    expect(siteHost(site, custom, subdomain)).toBe(expected);
  });

  it.each([
    ["the typed subdomain first", { manualSubdomain: "typed", predictedSubdomain: "guessed" }, "typed", "typed", "https://blog.typed.workers.dev"],
    ["else the guessed one", { manualSubdomain: "", predictedSubdomain: "guessed" }, "guessed", "guessed", "https://blog.guessed.workers.dev"],
    ["the placeholder is no known subdomain", { manualSubdomain: "", predictedSubdomain: "your-subdomain" }, "your-subdomain", "", "https://blog.your-subdomain.workers.dev"],
    ["nothing at all shows the placeholder", { manualSubdomain: "", predictedSubdomain: "" }, "", "", "https://blog.your-subdomain.workers.dev"],
    // A demo site is never deployed: the demo's guessed subdomain makes no address, one the user typed does.
    ["a demo site shows no address of its guessed subdomain", { manualSubdomain: "", predictedSubdomain: "demo", isDemo: true }, "demo", "demo", ""],
    ["a demo site shows no placeholder address", { manualSubdomain: "", predictedSubdomain: "", isDemo: true }, "", "", ""],
    ["a demo site shows the address of a typed subdomain", { manualSubdomain: "typed", predictedSubdomain: "demo", isDemo: true }, "typed", "typed", "https://blog.typed.workers.dev"],
  ])("chooses the subdomain: %s", (_case, session, chosen, known, shown) => {
    expect([subdomainOf(session), knownSubdomain(session), shownSiteAddress("blog", session)]).toEqual([chosen, known, shown]);
  });

  it("opens the live article at the site's host, and nothing without one", () => {
    expect(liveAddress(" www.example.test ", "blog", "me", "post")).toBe("https://www.example.test/post");
    expect(liveAddress("", "blog", "me", "")).toBe("https://blog.me.workers.dev/");
    expect(liveAddress("", "blog", "", "post")).toBe("");
  });
});
