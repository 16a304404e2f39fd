// The inquiries of the open site: the contact forms found in its block
// settings and the visitor messages, fetched from its Worker 50 at a time.
// The state belongs to the dashboard, so it survives switching tabs.
import { invoke } from "../../lib/bridge";

export const INQUIRY_PAGE_SIZE = 50;
/** The form asked for when no form number is chosen. */
export const DEFAULT_FORM_ID = 101;

export interface InquiryMessage { id: number; author_name: string; email?: string; content: string; created_at: number }
export interface FormEntry { id: string; name: string }

/** One entry per `form_id` of the block settings (first name wins), in text order. */
export function formsFromSettings(texts: readonly string[]): FormEntry[] {
  const forms = new Map<string, FormEntry>();
  for (const text of texts) {
    if (!text) continue;
    let settings: unknown;
    try {
      settings = JSON.parse(text);
    } catch {
      continue;
    }
    if (!settings || typeof settings !== "object") continue;
    const { form_id: formId, form_name: formName } = settings as Record<string, unknown>;
    if (formId === undefined || formId === null || formId === "" || formId === 0 || formId === "0") continue;
    const id = String(formId);
    if (!forms.has(id)) forms.set(id, { id, name: typeof formName === "string" && formName ? formName : `Form ${id}` });
  }
  return [...forms.values()].sort((a, b) => a.id.localeCompare(b.id));
}

/** The chosen form as the Worker's number; "all" and the empty choice ask for the default form. */
export function formIdNumber(choice: string): number {
  const n = parseInt(choice, 10);
  return Number.isNaN(n) ? DEFAULT_FORM_ID : n;
}

/** A Worker answer as a message list; anything else is no messages. */
export function messagesOf(body: string): InquiryMessage[] {
  try {
    const value = JSON.parse(body);
    return Array.isArray(value) ? (value as InquiryMessage[]) : [];
  } catch (error) {
    console.error("Failed to parse contacts JSON:", error, body);
    return [];
  }
}

/** What the inquiries need of the open site. */
export interface InquiryHost {
  readonly selectedProjectName: string;
  readonly isDemo: boolean;
  readonly projectId: number;
  readonly subdomain: string;
  alertLoadFailed(): void;
}

export class InquiryState {
  contacts = $state<InquiryMessage[]>([]);
  loadingContacts = $state(false);
  hasLoadedContacts = $state(false);
  hasMoreContacts = $state(false);
  selectedFilterFormType = $state("all");
  #lastId = 0;

  constructor(private readonly host: InquiryHost) {}

  loadContacts = async (reset: boolean): Promise<void> => {
    if (this.host.isDemo) {
      this.contacts = [];
      this.hasLoadedContacts = true;
      this.hasMoreContacts = false;
      this.loadingContacts = false;
      return;
    }
    if (reset) {
      this.#lastId = 0;
      this.contacts = [];
    }
    this.loadingContacts = true;
    try {
      const projectName = this.host.selectedProjectName;
      const secretToken = await invoke<string | null>("load_project_api_token_api", { projectName }).catch(() => null);
      const body = await invoke<string>("get_contacts_data", {
        projectName,
        subdomain: this.host.subdomain,
        projectId: this.host.projectId,
        formId: formIdNumber(this.selectedFilterFormType),
        limit: INQUIRY_PAGE_SIZE,
        lastId: this.#lastId,
        secretToken,
      });
      const received = messagesOf(String(body ?? ""));
      this.contacts = reset ? received : [...this.contacts, ...received];
      if (received.length > 0) this.#lastId = Number(received[received.length - 1].id) || 0;
      this.hasLoadedContacts = true;
      this.hasMoreContacts = received.length >= INQUIRY_PAGE_SIZE;
    } catch (error) {
      console.error("Failed to load contacts:", error);
      this.host.alertLoadFailed();
    } finally {
      this.loadingContacts = false;
    }
  };

  /** Forgets everything when another site is opened. */
  reset(): void {
    this.contacts = [];
    this.loadingContacts = false;
    this.hasLoadedContacts = false;
    this.hasMoreContacts = false;
    this.selectedFilterFormType = "all";
    this.#lastId = 0;
  }
}

// The dashboard's one inquiry state, kept while the user visits other tabs.
let kept: InquiryState | null = null;

/** The kept inquiry state, made by `make` the first time the inquiries are shown. */
export function keptInquiries(make: () => InquiryState): InquiryState {
  kept ??= make();
  return kept;
}

/** The window event that asks the open dashboard to read its inquiries again from the first page. */
export const CONTACTS_LOAD_REQUEST = "tl-cms-contacts-load-request";

/**
 * Reads the inquiries again from the first page. Before the inquiries were
 * first shown there is nothing to reload: showing them reads the first page.
 * A failure is reported as the state's own load reports it.
 */
export function reloadKeptInquiries(): Promise<void> {
  return kept ? kept.loadContacts(true) : Promise.resolve();
}
