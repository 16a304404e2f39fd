// The registrant assistant: the record a domain purchase's registrant form
// asks for, kept for the user to copy field by field, and the look-up that
// fills the address from a Japanese postal code.
import { RemoteStatusError, fetchRemoteText } from "../../commands/remoteFetch";
import type { Trans } from "../../lib/trans.svelte";
import type { DomainContact } from "../../stores/session.svelte";

export type { DomainContact };
export type ContactField = keyof DomainContact;

/** The public look-up service for Japanese postal codes; `/api/v1/<digits>.json` answers the addresses of one code. */
export const DEFAULT_POSTAL_LOOKUP_BASE = "https://jp-postal-code-api.ttskch.com";

export interface DomainContactHost {
  trans: Trans;
  toast: { show(text: string): void };
  /** The stored record, changed in place. */
  readonly contact: DomainContact;
  /** Stores the record as it now is. */
  save(): void;
  /** The e-mail address the account signed in with; empty when none is known. */
  cachedEmail(): string;
  /** The look-up service's address, without the path. */
  lookupBase(): string;
  writeClipboard(text: string): Promise<void>;
}

const EMPTY: DomainContact = {
  firstName: "", lastName: "", email: "", organization: "", phoneCountry: "", phoneNumber: "",
  address1: "", address2: "", city: "", state: "", zip: "", country: "",
};

/** The rows of the panel in their order: the label and the fields each one holds. */
export const CONTACT_ROWS: readonly { label: string; fields: readonly ContactField[] }[] = [
  { label: "First name*", fields: ["firstName"] },
  { label: "Last name*", fields: ["lastName"] },
  { label: "Organization (if applicable)", fields: ["organization"] },
  { label: "Email*", fields: ["email"] },
  { label: "Phone (Country* / Number*)", fields: ["phoneCountry", "phoneNumber"] },
  { label: "Country*", fields: ["country"] },
  { label: "Address*", fields: ["address1"] },
  { label: "Address 2", fields: ["address2"] },
  { label: "City*", fields: ["city"] },
  { label: "State/Province*", fields: ["state"] },
  { label: "Postal code*", fields: ["zip"] },
];

/** The eight explanations beside the panel: a label and an HTML text of the catalogue each. */
export const HELP_ENTRIES: readonly [string, string][] = [
  ["LABEL_HELP_FIRST_LAST_NAME", "MSG_HELP_FIRST_LAST_NAME_DESC"],
  ["LABEL_HELP_ORGANIZATION", "MSG_HELP_ORGANIZATION_DESC"],
  ["LABEL_HELP_PHONE", "MSG_HELP_PHONE_DESC"],
  ["LABEL_HELP_COUNTRY", "MSG_HELP_COUNTRY_DESC"],
  ["LABEL_HELP_ADDRESS_1", "MSG_HELP_ADDRESS_1_DESC"],
  ["LABEL_HELP_ADDRESS_2", "MSG_HELP_ADDRESS_2_DESC"],
  ["LABEL_HELP_CITY", "MSG_HELP_CITY_DESC"],
  ["LABEL_HELP_STATE", "MSG_HELP_STATE_DESC"],
];

/** An explanation's HTML with its "**…**" marks drawn as emphasis instead of shown as marks. */
export function helpHtml(text: string): string {
  return text.replace(/\*\*([^*<>]+)\*\*/g, "<strong>$1</strong>");
}

/** The seven digits of a postal code written with hyphens ("-", "‐") or blanks; null for anything else. */
export function postalDigits(input: string): string | null {
  const digits = input.replace(/[-‐\s]/g, "").trim();
  return /^\d{7}$/.test(digits) ? digits : null;
}

/** What a row's copy button puts on the clipboard; null when there is nothing to copy. */
export function copiedText(contact: DomainContact, label: string): string | null {
  const row = CONTACT_ROWS.find((entry) => entry.label === label);
  if (!row) return null;
  if (row.fields.length === 2) return contact.phoneCountry + contact.phoneNumber;
  const [field] = row.fields;
  const value = contact[field];
  if (field === "zip") return value.replace(/[-‐\s]/g, "");
  if ((field === "organization" || field === "address2") && value === "") return null;
  return value;
}

interface LookupAnswer { addresses?: { en?: { prefecture?: string; address1?: string; address2?: string } }[] }

export class DomainContactState {
  zipInput = $state("");
  running = $state(false);

  constructor(private readonly host: DomainContactHost) {}

  get contact(): DomainContact {
    return this.host.contact;
  }

  #fill(values: DomainContact): void {
    Object.assign(this.host.contact, values);
    this.host.save();
  }

  /** Every field emptied but the e-mail, which takes the signed-in address; stored. */
  clear = (): void => this.#fill({ ...EMPTY, email: this.host.cachedEmail() });

  /** Every field emptied; stored. */
  resetAll = (): void => this.#fill({ ...EMPTY });

  /** Opening the assistant: an empty e-mail takes the signed-in address. */
  opened = (): void => {
    const email = this.host.cachedEmail();
    if (this.host.contact.email === "" && email !== "") this.#fill({ ...this.host.contact, email });
  };

  /** A typed change of one field; stored at once. */
  change = (field: ContactField, value: string): void => this.#fill({ ...this.host.contact, [field]: value });

  copy = async (label: string): Promise<void> => {
    const text = copiedText(this.host.contact, label);
    if (text === null) return;
    try {
      await this.host.writeClipboard(text);
      this.host.toast.show(this.host.trans.t("TOAST_COPIED"));
    } catch (error) {
      console.error("[Registrant] Copy failed:", error);
    }
  };

  /** Fills state, city, address and country from the typed postal code; every outcome empties the field. */
  lookUp = async (): Promise<void> => {
    const t = this.host.trans.t;
    const digits = postalDigits(this.zipInput);
    if (digits === null) {
      alert(t("ALERT_INVALID_ZIP_FORMAT"));
      this.zipInput = "";
      return;
    }
    this.running = true;
    try {
      const base = this.host.lookupBase().replace(/\/+$/, "");
      const answer = JSON.parse(await fetchRemoteText(`${base}/api/v1/${digits}.json`)) as LookupAnswer;
      const first = Array.isArray(answer?.addresses) ? answer.addresses[0] : undefined;
      if (!first) {
        alert(t("ALERT_ADDRESS_NOT_FOUND"));
        return;
      }
      const en = first.en ?? {};
      this.#fill({
        ...this.host.contact, zip: digits, state: en.prefecture ?? "", city: en.address1 ?? "", address1: en.address2 ?? "", country: "JP",
      });
      this.host.toast.show(t("TOAST_ADDRESS_AUTO_FILLED"));
    } catch (error) {
      // The service keeps one file per postal code: an unknown code is a 404.
      if (error instanceof RemoteStatusError && error.status === 404) {
        alert(t("ALERT_ADDRESS_NOT_FOUND"));
      } else if (error instanceof RemoteStatusError) {
        alert(t("ALERT_CONNECTION_ERROR"));
      } else {
        console.error("[Registrant] Postal code look-up failed:", error);
        alert(t("ALERT_GENERAL_ERROR"));
      }
    } finally {
      this.zipInput = "";
      this.running = false;
    }
  };
}
