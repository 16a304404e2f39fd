// What a block's settings panel asks of the layout editor, by message: a
// setting's new value, the image library or the image editor for one of its
// images, and a taxonomy term added or deleted. Only the editor's own window
// and the framed panel it opened are heard, and a framed panel speaks only
// for the block it was opened for.
import { trans } from "../../lib/trans.svelte";
import { setBlockSetting, deepCopy, type EditorLayout } from "../../layout/layoutOps";
import { readPanelRequest, type PanelRequest } from "../../layout/panelHost";
import { storeDataImage } from "../../layout/panelImages";
import { changeTerm, type LayoutEditorHost } from "./layoutHosts.svelte";

/** The editor's side of the requests. */
export interface PanelRequestOwner {
  site(): string;
  layout(): EditorLayout;
  setLayout(layout: EditorLayout): void;
  /** The block whose panel is shown ("" for none). */
  chosenBlock(): string;
  /** The framed panel's window, null when the panel is not framed. */
  panelFrame(): Window | null;
  /** Shows the chosen block's panel afresh (its terms changed). */
  reopenPanel(): void;
}

/** An image key's preset in the image editor: the profile, logo and banner images keep their own shape. */
export function presetForKey(key: string): { name: string; locked: boolean } {
  if (key === "profile_avatar") return { name: "PRESET_AVATAR", locked: true };
  if (key === "header_logo") return { name: "PRESET_LOGO", locked: true };
  if (key === "header_banner") return { name: "PRESET_BANNER", locked: true };
  return { name: "PRESET_CUSTOM", locked: false };
}

export class LayoutPanelRequests {
  // Image requests of a panel: the library first (optionally), then the editor.
  imageTarget = $state<{ blockId: string; key: string } | null>(null);
  showLibrary = $state(false);
  showImageEditor = $state(false);
  imageSource = $state("");

  constructor(
    private readonly host: LayoutEditorHost,
    private readonly owner: PanelRequestOwner,
  ) {}

  get imagePreset(): { name: string; locked: boolean } {
    return presetForKey(this.imageTarget?.key ?? "");
  }

  receive = (event: MessageEvent): void => {
    const sender = this.#sender(event);
    if (!sender) return;
    const request = readPanelRequest(event.data);
    if (!request) return;
    if (sender === "frame" && request.blockId !== undefined && request.blockId !== this.owner.chosenBlock()) return;
    void this.#handle(request);
  };

  #sender(event: MessageEvent): "inline" | "frame" | null {
    if (event.source === window) return "inline";
    const frame = this.owner.panelFrame();
    if (frame && event.source === frame) return "frame";
    return null;
  }

  #apply(blockId: string, key: string, value: string): void {
    const layout = setBlockSetting(this.owner.layout(), blockId, key, value);
    this.owner.setLayout(layout);
    this.host.site.blogData.layout = deepCopy(layout);
  }

  async #handle(request: PanelRequest): Promise<void> {
    const blockId = request.blockId ?? "";
    const key = request.key ?? "";
    switch (request.type) {
      case "CMS_BLOCK_METADATA_UPDATE": {
        if (!blockId || !key) return;
        let value = request.value ?? "";
        if (value.startsWith("data:image/")) value = (await storeDataImage(this.owner.site(), value)) ?? value;
        this.#apply(blockId, key, value.trim());
        return;
      }
      case "CMS_REQUEST_IMAGE_EDIT": {
        if (!blockId || !key) return;
        const value = request.value ?? "";
        this.imageTarget = { blockId, key };
        this.imageSource = value.startsWith("data:image/") ? ((await storeDataImage(this.owner.site(), value)) ?? value) : value;
        this.showImageEditor = true;
        return;
      }
      case "CMS_REQUEST_MEDIA_LIBRARY":
        if (!blockId || !key) return;
        this.imageTarget = { blockId, key };
        this.showLibrary = true;
        return;
      case "CMS_REQUEST_ADD_TERM":
        await this.#changeTerm("add", request);
        return;
      case "CMS_REQUEST_DELETE_TERM":
        if (!confirm(trans.t("CONFIRM_DELETE_TERM", { name: request.name ?? "" }))) return;
        await this.#changeTerm("delete", request);
        return;
    }
  }

  async #changeTerm(kind: "add" | "delete", request: PanelRequest): Promise<void> {
    if (!(await changeTerm(this.host, kind, request.taxonomyId ?? "", request.name ?? ""))) return;
    this.owner.reopenPanel();
  }

  imageChosen = (fileName: string): void => {
    this.imageSource = fileName;
    this.showLibrary = false;
    this.showImageEditor = true;
  };

  imageSaved = (hash: string): void => {
    const target = this.imageTarget;
    this.showImageEditor = false;
    if (!target || !hash) return;
    this.#apply(target.blockId, target.key, hash);
    this.host.saveSiteData();
    const message = { type: "CMS_IMAGE_EDIT_COMPLETE", blockId: target.blockId, key: target.key, value: hash };
    this.owner.panelFrame()?.postMessage(message, "*");
    window.postMessage(message, window.location.origin === "null" ? "*" : window.location.origin);
  };
}
