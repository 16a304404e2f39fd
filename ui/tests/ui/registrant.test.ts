import { beforeEach, describe, expect, it, vi } from "vitest";
import { copiedText, DomainContactState, HELP_ENTRIES, helpHtml, postalDigits, type DomainContact, type DomainContactHost } from "../../src/components/settings/domainContact.svelte";
import { trans } from "../../src/lib/trans.svelte";
import { installBridge, type FakeBridge } from "./fakes";

let bridge: FakeBridge;
let alerts: string[];

const blank = (): DomainContact => ({
  firstName: "", lastName: "", email: "", organization: "", phoneCountry: "", phoneNumber: "",
  address1: "", address2: "", city: "", state: "", zip: "", country: "",
});

function registrant(contact: DomainContact = blank(), email = "me@example.test") {
  const saved: DomainContact[] = [];
  const toasts: string[] = [];
  const copied: string[] = [];
  const host: DomainContactHost = {
    trans, toast: { show: (text) => void toasts.push(text) },
    contact,
    save: () => void saved.push({ ...contact }),
    cachedEmail: () => email,
    lookupBase: () => "http://lookup.test/",
    writeClipboard: async (text) => void copied.push(text),
  };
  return { state: new DomainContactState(host), contact, saved, toasts, copied };
}

beforeEach(() => {
  bridge = installBridge();
  alerts = [];
  vi.stubGlobal("alert", (text: string) => void alerts.push(text));
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("the assistant's explanations", () => {
  it.each(["en", "ja"])("in %s show emphasis, never the marks that write it", (lang) => {
    trans.lang = lang;
    try {
      const phone = helpHtml(trans.t("MSG_HELP_PHONE_DESC"));
      expect(phone).toMatch(/^<strong>[^<]+<\/strong>/);
      for (const [, text] of HELP_ENTRIES) expect(helpHtml(trans.t(text))).not.toContain("**");
    } finally {
      trans.lang = "en";
    }
  });
});

describe("postal codes", () => {
  it.each([
    ["100-0001", "1000001"],
    ["100‐0001", "1000001"],
    [" 100 0001 ", "1000001"],
    ["1000001", "1000001"],
    ["10000", null],
    ["10000011", null],
    ["１０００００１", null],
    ["abc-defg", null],
  ])("%j reads as %j", (input, digits) => {
    expect(postalDigits(input)).toBe(digits);
  });
});

describe("copying a field", () => {
  const filled: DomainContact = { ...blank(), phoneCountry: "+81", phoneNumber: "312345678", zip: "100-0001 ", firstName: "Taro" };
  it.each([
    ["Phone (Country* / Number*)", "+81312345678"],
    ["Postal code*", "1000001"],
    ["First name*", "Taro"],
    ["Organization (if applicable)", null],
    ["Address 2", null],
    ["Last name*", ""],
  ])("%s copies %j", (label, text) => {
    expect(copiedText(filled, label)).toBe(text);
  });

  it("puts the text on the clipboard with the toast, and nothing for an empty organization", async () => {
    const { state, copied, toasts } = registrant({ ...filled });
    await state.copy("Organization (if applicable)");
    await state.copy("Phone (Country* / Number*)");
    expect([copied, toasts]).toEqual([["+81312345678"], [trans.t("TOAST_COPIED")]]);
  });
});

describe("the registrant record", () => {
  it("clears to the signed-in e-mail, resets to nothing, and stores each change", () => {
    const { state, contact, saved } = registrant({ ...blank(), firstName: "Taro", email: "old@example.test", city: "Chiyoda" });
    state.change("lastName", "Yamada");
    expect(saved.at(-1)).toMatchObject({ firstName: "Taro", lastName: "Yamada" });
    state.clear();
    expect(saved.at(-1)).toEqual({ ...blank(), email: "me@example.test" });
    state.resetAll();
    expect([contact, saved.length]).toEqual([blank(), 3]);
  });

  it("fills an empty e-mail on opening and keeps one already typed", () => {
    const empty = registrant();
    empty.state.opened();
    expect(empty.contact.email).toBe("me@example.test");
    const typed = registrant({ ...blank(), email: "typed@example.test" });
    typed.state.opened();
    expect([typed.contact.email, typed.saved]).toEqual(["typed@example.test", []]);
  });
});

describe("the postal-code look-up", () => {
  const answer = { addresses: [{ ja: { prefecture: "東京都" }, en: { prefecture: "Tokyo", address1: "Chiyoda-ku", address2: "Chiyoda" } }] };

  it("fills state, city, address and country from the first entry and empties the field", async () => {
    bridge.answer("fetch_remote_text_api", JSON.stringify(answer));
    const { state, contact, toasts } = registrant({ ...blank(), firstName: "Taro" });
    state.zipInput = "100-0001";
    await state.lookUp();
    expect(bridge.named("fetch_remote_text_api")[0].args).toEqual({ url: "http://lookup.test/api/v1/1000001.json", headersOpt: null });
    expect(contact).toEqual({ ...blank(), firstName: "Taro", zip: "1000001", state: "Tokyo", city: "Chiyoda-ku", address1: "Chiyoda", country: "JP" });
    expect([toasts, state.zipInput, state.running, alerts]).toEqual([[trans.t("TOAST_ADDRESS_AUTO_FILLED")], "", false, []]);
  });

  it.each([
    ["five digits", "10000", null, "ALERT_INVALID_ZIP_FORMAT"],
    ["no entry", "1000001", () => JSON.stringify({ addresses: [] }), "ALERT_ADDRESS_NOT_FOUND"],
    ["an unknown code", "9999999", () => { throw "HTTP Error 404: Not Found"; }, "ALERT_ADDRESS_NOT_FOUND"],
    ["a server failure", "1000001", () => { throw "HTTP Error 503: busy"; }, "ALERT_CONNECTION_ERROR"],
    ["no network", "1000001", () => { throw "HTTP Connection Error: error trying to connect"; }, "ALERT_GENERAL_ERROR"],
    ["a time-out", "1000001", () => { throw "HTTP Connection Error: operation timed out"; }, "ALERT_GENERAL_ERROR"],
    ["an answer that is not JSON", "1000001", () => "<html>", "ALERT_GENERAL_ERROR"],
  ])("%s alerts its message, changes nothing and empties the field", async (_case, input, reply, key) => {
    if (reply) bridge.answer("fetch_remote_text_api", reply);
    const { state, contact, saved } = registrant();
    state.zipInput = input;
    await state.lookUp();
    expect([alerts, contact, saved, state.zipInput, state.running]).toEqual([[trans.t(key)], blank(), [], "", false]);
    expect(bridge.named("fetch_remote_text_api")).toHaveLength(reply ? 1 : 0);
  });
});
