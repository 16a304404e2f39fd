// The account and the lists of sites (the portal's state).
import { invoke } from "../lib/bridge";
import { failureText } from "../lib/failureText";
import { loadSystemConfig, updateSystemConfig } from "../lib/systemConfig";
import { LS, lsGet, lsGetJson, lsRemove, lsSet } from "../lib/storage";
import type { ToastStore } from "../lib/toast.svelte";
import type { Trans } from "../lib/trans.svelte";
import { statusText, type StatusLine } from "../lib/statusLine";

export const DEMO_ACCOUNT_ID = "demo-user";
export const DEMO_TOKEN = "demo-token";
export const LOGGED_IN_MARKER = "loggedIn";
/** The demonstration address: its local part names the subdomain, and the reserved domain reaches no mailbox. */
export const DEMO_EMAIL = "demo@example.invalid";
export const LOGIN_CHECKS = 3;
export const LOGIN_CHECK_PAUSE_MS = 3000;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export interface LocalProject { name: string; site_title?: string; account_id?: string | null }
export interface SiteEntry { id: string; site_title?: string }

export interface DomainContact {
  firstName: string; lastName: string; email: string; organization: string; phoneCountry: string;
  phoneNumber: string; address1: string; address2: string; city: string; state: string; zip: string; country: string;
}

type Config = Record<string, unknown>;

/** What the session needs of the store that holds it. */
export interface SessionHost {
  readonly shell: { readonly trans: Trans; readonly toast: ToastStore };
  /** The status line; catalogue texts go in by key, so that they follow the language. */
  statusLine: StatusLine;
  templatesList: string[];
  isEditing: boolean;
  selectProject(name: string): Promise<void>;
  closeProject(): void;
  /** The typed subdomain was stored: the open site's address may follow it. */
  subdomainChanged(): void;
}

function emailLocalPart(email: unknown): string | null {
  if (typeof email !== "string" || !email.includes("@")) return null;
  return email.split("@")[0] || null;
}

export class SessionStore {
  accessToken = $state("");
  accounts = $state<{ id: string; name: string }[]>([]);
  selectedAccountId = $state("");
  workers = $state<SiteEntry[]>([]);
  cloudWorkers = $state<{ id: string }[]>([]);
  loadingInit = $state(true);
  isCloudStatusRefreshing = $state(false);
  isCloudStatusValidated = $state(false);
  allLocalProjects = $state<LocalProject[]>([]);
  localGarbage = $state<SiteEntry[]>([]);
  cloudOnly = $state<{ id: string }[]>([]);
  predictedSubdomain = $state("your-subdomain");
  manualSubdomain = $state("");
  /** The e-mail address the account signed in with; empty when none is known. */
  accountEmail = $state("");
  domainContact = $state<DomainContact>({
    firstName: "", lastName: "", email: lsGet(LS.emailCached) ?? "", organization: "", phoneCountry: "",
    phoneNumber: "", address1: "", address2: "", city: "", state: "", zip: "", country: "",
  });

  /** A login or demo start is running (the login card's buttons are disabled). */
  loginBusy = $state(false);

  constructor(private readonly host: SessionHost) {}

  get isDemo(): boolean {
    return this.selectedAccountId === DEMO_ACCOUNT_ID;
  }

  init = async (): Promise<void> => {
    const host = this.host;
    // The three reads are independent: asked together, the start waits for
    // the slowest of them, not for each in turn.
    const configRead = loadSystemConfig().catch((error: unknown) => {
      console.error("[Session] Could not read the configuration:", error);
      return null;
    });
    const templatesRead = invoke<string[]>("get_custom_templates").catch(() => null);
    const projectsRead = invoke<LocalProject[]>("get_local_projects");
    // Settled here so that a failed listing is taken by the catch below, not left unhandled.
    projectsRead.catch(() => {});
    const config: Config | null = await configRead;
    host.templatesList = (await templatesRead) ?? ["wp-like"];
    try {
      const stored = lsGetJson<Partial<DomainContact> | null>(LS.domainContact, null);
      if (stored && typeof stored === "object") this.domainContact = { ...this.domainContact, ...stored };
      this.allLocalProjects = (await projectsRead) ?? [];
      if (config) {
        this.accounts = (config.accounts as { id: string; name: string }[]) ?? [];
        this.selectedAccountId = (config.selected_account_id as string) ?? "";
        this.accessToken = (config.access_token as string) ?? "";
        this.domainContact.email = (config.email as string) ?? "";
        this.accountEmail = (config.email as string) ?? "";
        const local = emailLocalPart(config.email);
        if (local) this.predictedSubdomain = local;
        if (this.selectedAccountId) {
          try {
            const account = await invoke<Record<string, unknown>>("load_account_config_command");
            this.manualSubdomain = (account?.subdomain as string) ?? "";
          } catch {
            this.manualSubdomain = "";
          }
        }
      }
      this.cloudWorkers = this.selectedAccountId ? lsGetJson<{ id: string }[]>(LS.cloudWorkersFor(this.selectedAccountId), []) : [];
      if (!Array.isArray(this.cloudWorkers)) this.cloudWorkers = [];
      this.filterProjectsByAccount();
      if (this.accessToken && this.selectedAccountId) {
        if (this.isDemo) {
          this.isCloudStatusRefreshing = false;
          this.isCloudStatusValidated = true;
        } else {
          this.isCloudStatusRefreshing = true;
          void this.silentRefreshCloudStatus();
        }
      }
      const remembered = lsGet(LS.selectedProject);
      if (remembered) {
        if (this.allLocalProjects.some((p) => p.name === remembered)) {
          await host.selectProject(remembered);
        } else {
          lsRemove(LS.selectedProject);
          host.isEditing = false;
        }
      }
    } catch (error) {
      console.error("[Session] Start failed:", error);
    } finally {
      host.statusLine = "";
      this.loadingInit = false;
    }
  };

  /** A local site's new title, shown in the site list at once. */
  retitleLocalProject = (name: string, title: string): void => {
    this.allLocalProjects = this.allLocalProjects.map((project) => (project.name === name ? { ...project, site_title: title } : project));
    this.filterProjectsByAccount();
  };

  filterProjectsByAccount = (): void => {
    const workerIds = new Set(this.cloudWorkers.map((w) => w.id));
    const localNames = new Set(this.allLocalProjects.map((p) => p.name));
    const running: SiteEntry[] = [];
    const garbage: SiteEntry[] = [];
    for (const p of this.allLocalProjects) {
      const entry = { id: p.name, site_title: p.site_title };
      const mine = !!this.selectedAccountId && p.account_id === this.selectedAccountId;
      if (mine && (workerIds.has(p.name) || this.isDemo)) running.push(entry);
      else garbage.push(entry);
    }
    this.workers = running;
    this.localGarbage = garbage;
    this.cloudOnly = this.cloudWorkers.filter((w) => !localNames.has(w.id)).map((w) => ({ id: w.id }));
  };

  /**
   * Reads the account's Workers from the cloud, remembers them for the next
   * start and sorts the sites again. A failure is passed on to the caller.
   */
  loadWorkers = async (token: string, accountId: string): Promise<{ id: string }[]> => {
    const workers = await invoke<{ id: string }[]>("get_cloudflare_workers", { token, accountId });
    this.cloudWorkers = Array.isArray(workers) ? workers : [];
    lsSet(LS.cloudWorkersFor(accountId), JSON.stringify(this.cloudWorkers));
    this.filterProjectsByAccount();
    return this.cloudWorkers;
  };

  #refresh = async (): Promise<void> => {
    this.allLocalProjects = (await invoke<LocalProject[]>("get_local_projects")) ?? [];
    await Promise.all([this.loadWorkers(this.accessToken, this.selectedAccountId), this.readAccountSubdomain()]);
  };

  /**
   * Reads the selected account's workers.dev subdomain from Cloudflare (the
   * backend keeps it with the account) and answers it; "" in demo mode, when
   * the account has none yet, or when it cannot be read (the stored one stays).
   */
  readAccountSubdomain = async (): Promise<string> => {
    const accountId = this.selectedAccountId;
    if (this.isDemo || !accountId) return "";
    try {
      const subdomain = (await invoke<string>("get_workers_subdomain_command", { accountId })) ?? "";
      // The account may have changed while the answer was on its way.
      if (subdomain && accountId === this.selectedAccountId) {
        this.manualSubdomain = subdomain;
        this.host.subdomainChanged();
      }
      return subdomain;
    } catch (error) {
      console.error("[Session] The account's Workers subdomain was not read:", error);
      return "";
    }
  };

  refreshCloudStatus = async (): Promise<void> => {
    const { toast, trans } = this.host.shell;
    if (this.isDemo) {
      this.cloudWorkers = [];
      this.filterProjectsByAccount();
      this.isCloudStatusRefreshing = false;
      this.isCloudStatusValidated = true;
      return;
    }
    if (!this.accessToken || !this.selectedAccountId) {
      alert(trans.t("ALERT_CLOUDFLARE_AUTH_MISSING"));
      return;
    }
    this.isCloudStatusRefreshing = true;
    this.isCloudStatusValidated = false;
    try {
      await this.#refresh();
      toast.show(trans.t("TOAST_REFRESH_COMPLETE"));
    } catch (error) {
      toast.show(String(error));
    } finally {
      this.isCloudStatusRefreshing = false;
      this.isCloudStatusValidated = true;
    }
  };

  silentRefreshCloudStatus = async (): Promise<void> => {
    if (this.isDemo) {
      this.isCloudStatusRefreshing = false;
      this.isCloudStatusValidated = true;
      return;
    }
    if (!this.accessToken || !this.selectedAccountId) return;
    try {
      await this.#refresh();
    } catch (error) {
      console.error("[Session] Silent refresh failed:", error);
    } finally {
      this.isCloudStatusRefreshing = false;
      this.isCloudStatusValidated = true;
    }
  };

  loadAccounts = async (token: string): Promise<{ id: string; name: string }[]> => {
    try {
      let accounts: { id: string; name: string }[] = [];
      await updateSystemConfig(async (cfg) => {
        const stored = Array.isArray(cfg.accounts) && cfg.accounts.length > 0 ? (cfg.accounts as { id: string; name: string }[]) : null;
        accounts = stored ?? (await invoke<{ id: string; name: string }[]>("get_cloudflare_accounts", { token })) ?? [];
        if (!stored) cfg.accounts = accounts;
        this.accounts = accounts;
        cfg.access_token = token;
        if (accounts.length > 0) {
          if (!this.selectedAccountId || !accounts.some((a) => a.id === this.selectedAccountId)) this.selectedAccountId = accounts[0].id;
          cfg.selected_account_id = this.selectedAccountId;
          const local = emailLocalPart(cfg.email);
          if (local) {
            this.domainContact.email = cfg.email as string;
            this.accountEmail = cfg.email as string;
            this.predictedSubdomain = local;
          }
        } else {
          console.warn("[Session] The login gives access to no account.");
        }
      });
      await this.refreshCloudStatus();
      return accounts;
    } catch (error) {
      console.error("[Session] Accounts not loaded:", error);
      throw error;
    }
  };

  handleAccountChange = async (accountId: string): Promise<void> => {
    this.selectedAccountId = accountId;
    this.host.closeProject();
    this.isCloudStatusValidated = false;
    try {
      this.allLocalProjects = (await invoke<LocalProject[]>("get_local_projects")) ?? [];
      await updateSystemConfig((cfg) => void (cfg.selected_account_id = accountId));
      try {
        const account = await invoke<Record<string, unknown>>("load_account_config_command");
        this.manualSubdomain = (account?.subdomain as string) ?? "";
      } catch {
        this.manualSubdomain = "";
      }
    } catch (error) {
      console.error("[Session] Account change incomplete:", error);
    }
    if (this.accessToken && accountId) {
      await this.refreshCloudStatus();
    } else {
      this.cloudWorkers = [];
      this.filterProjectsByAccount();
    }
  };

  /** Logs out of the command-line tool (not in demo mode) and forgets the login. */
  executeLogout = async (): Promise<void> => {
    if (!this.isDemo) await invoke("run_wrangler_logout");
    try {
      await updateSystemConfig((cfg) => void Object.assign(cfg, { access_token: "", accounts: null, selected_account_id: null, email: null }));
    } catch (error) {
      console.error("[Session] Configuration not cleared:", error);
    }
  };

  /**
   * Starts the command-line tool's browser login and checks up to three times
   * whether it finished; a check that fails counts as not yet logged in.
   */
  loginWithWrangler = async (wait: (ms: number) => Promise<void> = pause): Promise<void> => {
    const host = this.host;
    this.loginBusy = true;
    host.statusLine = statusText("WRANGLER_LAUNCHING");
    try {
      try {
        await invoke("run_wrangler_login");
      } catch (error) {
        host.statusLine = [statusText("WRANGLER_LAUNCH_ERROR"), failureText(error, host.shell.trans.t)];
        return;
      }
      host.statusLine = statusText("WRANGLER_OPENED");
      for (let i = 0; i < LOGIN_CHECKS; i++) {
        await wait(LOGIN_CHECK_PAUSE_MS);
        const done = await invoke("check_wrangler_login").then(() => true, () => false);
        if (!done) continue;
        this.accessToken = LOGGED_IN_MARKER;
        host.statusLine = statusText("WRANGLER_SUCCESS");
        await this.loadAccounts(LOGGED_IN_MARKER);
        return;
      }
      host.statusLine = statusText("WRANGLER_TIMEOUT");
    } finally {
      this.loginBusy = false;
    }
  };

  /** Demo mode: a fixed account stored in the configuration; nothing reaches the cloud. */
  startDemoMode = async (): Promise<void> => {
    const host = this.host;
    this.loginBusy = true;
    host.statusLine = statusText("MSG_DEMO_STARTING");
    try {
      await updateSystemConfig((cfg) => void Object.assign(cfg, {
        accounts: [{ id: DEMO_ACCOUNT_ID, name: "Demo Account" }], selected_account_id: DEMO_ACCOUNT_ID,
        access_token: DEMO_TOKEN, email: DEMO_EMAIL,
      }));
      this.accessToken = DEMO_TOKEN;
      this.selectedAccountId = DEMO_ACCOUNT_ID;
      await this.init();
      host.statusLine = "";
    } catch (error) {
      host.statusLine = [statusText("MSG_DEMO_START_ERROR"), String(error)];
    } finally {
      this.loginBusy = false;
    }
  };

  /** Deletes a Worker that has no local site, after the user confirmed it. */
  deleteCloudOnly = async (name: string): Promise<void> => {
    const { toast, trans } = this.host.shell;
    const t = trans.t;
    if (!confirm(t("CONFIRM_DELETE_CLOUD").replace("{name}", name))) return;
    toast.showProgress(t("TOAST_DELETING_CLOUD_SERVICE"));
    try {
      await invoke("delete_cloud_worker_only_command", { accountId: this.selectedAccountId, name });
      toast.show(t("TOAST_DELETE_CLOUD_SUCCESS"));
      await this.refreshCloudStatus();
    } catch (error) {
      toast.hide();
      alert(t("ALERT_CLOUD_DELETE_FAILED_PREFIX") + String(error));
    }
  };

  saveDomainContact = (): void => {
    lsSet(LS.domainContact, JSON.stringify(this.domainContact));
  };

  /** Drops a cached subdomain that is malformed or holds an error text. */
  cleanCache = (): void => {
    const stored = lsGet(LS.subdomain);
    if (stored === null) return;
    if (!/^[a-z0-9-]+$/.test(stored) || stored.includes("Forbidden") || stored.includes("error")) {
      lsRemove(LS.subdomain);
      this.manualSubdomain = "";
    }
  };

  saveSubdomainCache = async (): Promise<void> => {
    const subdomain = this.manualSubdomain.trim();
    if (!subdomain || !this.selectedAccountId) return;
    try {
      await invoke("save_account_subdomain_command", { subdomain });
    } catch (error) {
      console.error("[Session] Could not store the subdomain:", error);
    }
    this.host.subdomainChanged();
  };
}
