// The site's downloadable files: the list by category, upload, deletion, the
// public link and its embedding in the article body.
import { hostSlot } from "../../lib/hostSlot";
import { deleteFileAsset, deliversFromR2, listFileAssets, mediaDeliveryDomain, pickFile, uploadFileAsset } from "../../commands/fileAssets";
import { embedBlockHtml, publicFileLink, type FileAsset, type FileCategory } from "../../layout/fileLinks";
import type { Trans } from "../../lib/trans.svelte";
import { failureText } from "../../lib/failureText";
import { formatDate } from "../../lib/i18n/format";

export interface FileLibraryHost {
  trans: Trans;
  toast: { show(text: string): void; showProgress(text: string): void; hide(): void };
  site(): string;
  projectId(): number;
  /** The site's own domain; empty without one. */
  customDomain(): string;
  subdomain(): string;
  /** Puts markup at the caret of the article's editing area. */
  insertHtml(html: string): void;
}

export const fileLibrarySlot = hostSlot<FileLibraryHost>("file library");

export class FileLibraryState {
  category = $state<FileCategory>("all");
  files = $state<FileAsset[]>([]);
  loading = $state(false);
  uploading = $state(false);
  usesR2 = $state(false);
  mediaDomain = $state("");

  constructor(private readonly host: FileLibraryHost) {}

  /** Starts again from every category, after reading where the links point. */
  open = async (): Promise<void> => {
    this.category = "all";
    this.files = [];
    this.usesR2 = await deliversFromR2(this.host.site());
    this.mediaDomain = await mediaDeliveryDomain();
    await this.list();
  };

  list = async (): Promise<void> => {
    this.loading = true;
    try {
      this.files = await listFileAssets(this.host.site(), this.host.projectId(), this.category === "all" ? null : this.category);
    } catch (error) {
      console.error("[Files] Listing failed:", error);
      this.files = [];
    } finally {
      this.loading = false;
    }
  };

  chooseCategory = (next: FileCategory): void => {
    this.category = next;
    void this.list();
  };

  /** The upload button's words: what it sends to, or that a file is on its way. */
  get uploadLabel(): string {
    const { t } = this.host.trans;
    if (this.uploading) return t("BTN_UPLOADING");
    return t(this.usesR2 ? "BTN_UPLOAD_FILE_R2" : "BTN_UPLOAD_FILE_WORKERS");
  }

  /** A file's upload day as the interface's language writes dates. */
  dayOf(file: FileAsset): string {
    return formatDate(file.created_at * 1000, this.host.trans.lang);
  }

  linkOf(file: FileAsset): string {
    return publicFileLink(file, {
      site: this.host.site(), mediaDomain: this.mediaDomain, customDomain: this.host.customDomain(), subdomain: this.host.subdomain(),
    });
  }

  upload = async (): Promise<void> => {
    const { t } = this.host.trans;
    let path: string | null;
    try {
      path = await pickFile();
    } catch (error) {
      console.error("[Files] File dialog failed:", error);
      return;
    }
    if (!path) return;
    this.uploading = true;
    this.host.toast.showProgress(t("TOAST_UPLOADING_FILE"));
    try {
      await uploadFileAsset(this.host.site(), this.host.projectId(), path);
      this.host.toast.show(t("MSG_FILE_UPLOADED_SUCCESS"));
      await this.list();
    } catch (error) {
      this.host.toast.hide();
      alert(t("MSG_FILE_UPLOAD_FAILED") + failureText(error, t));
    } finally {
      this.uploading = false;
    }
  };

  remove = async (file: FileAsset): Promise<void> => {
    const { t } = this.host.trans;
    if (!confirm(t("CONFIRM_DELETE_FILE_ASSET", { name: file.original_name }))) return;
    this.host.toast.showProgress(t("TOAST_DELETING_FILE"));
    try {
      await deleteFileAsset(this.host.site(), this.host.projectId(), file);
      this.host.toast.show(t("MSG_FILE_DELETED_SUCCESS"));
      await this.list();
    } catch (error) {
      this.host.toast.hide();
      alert(t("MSG_FILE_DELETE_FAILED") + failureText(error, t));
    }
  };

  copyLink = async (file: FileAsset): Promise<void> => {
    const { t } = this.host.trans;
    try {
      const link = this.linkOf(file);
      if (!link) throw new Error("no address");
      await navigator.clipboard.writeText(link);
      this.host.toast.show(t("MSG_STATIC_LINK_COPIED"));
    } catch {
      alert(t("MSG_STATIC_LINK_COPY_FAILED"));
    }
  };

  embed(file: FileAsset): void {
    this.host.insertHtml(embedBlockHtml(this.linkOf(file)));
  }
}
