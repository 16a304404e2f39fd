// The script that preview pages carry in place of {{theme_engine}}: it makes
// the title and the article body editable right on the page and reports each
// edit. Preview pages run in sandboxed frames, where the shell's object does
// not exist; there the script talks to the page that holds the frame through
// window messages, and starts only once that page has answered its greeting.
// Outside the program nobody answers, so the page stays read-only.

/** Messages between a preview frame and the page that holds it. */
export const FRAME_READY = "tl-preview-frame-ready";
export const HOST_HELLO = "tl-preview-host";
export const LIVE_CSS = "tl-preview-live-css";

export interface HostTexts { standard: string; confirmDelete: string }

interface EngineChannel {
  send(event: string, payload?: { title: string; content: string }): void;
  listen(event: string, handler: (payload: unknown) => void): void;
  texts: HostTexts;
}

// Runs inside the preview page; it must not refer to anything outside itself.
function themeEngine(readyType: string, helloType: string, liveCssType: string): void {
  const w = window as unknown as Record<string, unknown>;
  if (w.__tlThemeEngine) return;
  w.__tlThemeEngine = true;
  document.body.classList.add("loaded");

  const TYPING_FURNITURE = ".breadcrumbs, .tl-breadcrumbs, .post-date, .tl-post-date";
  const TOOL_FURNITURE = ".breadcrumbs, .tl-breadcrumbs, .post-date, .tl-post-date, .post-tags, .tl-post-tags";
  const OWN_ELEMENTS = "#tl-preview-float-toolbar, #tl-preview-resize-handle, #tl-preview-delete-btn";

  function shellChannel(): EngineChannel | null {
    const shell = w.__QUORVANE__ as
      | { emit(e: string, p?: unknown): unknown; listen(e: string, h: (ev: { payload: unknown }) => void): unknown }
      | undefined;
    if (!shell) return null;
    const lang = w.trans as { t?: (k: string) => string } | undefined;
    return {
      send: (event, payload) => void shell.emit(event, payload ?? null),
      listen: (event, handler) => void shell.listen(event, (e) => handler(e?.payload)),
      texts: {
        standard: lang?.t?.("OPTION_SYSTEM_DEFAULT") || "Standard",
        confirmDelete: lang?.t?.("CONFIRM_DELETE_IMAGE_PREVIEW") || "Are you sure you want to delete this image?",
      },
    };
  }

  let started = false;
  const frameListeners: Record<string, (payload: unknown) => void> = {};

  function frameChannel(texts: HostTexts): EngineChannel {
    return {
      send: (event, payload) => window.parent.postMessage({ type: event, title: payload?.title ?? "", content: payload?.content ?? "" }, "*"),
      listen: (event, handler) => { frameListeners[event] = handler; },
      texts,
    };
  }

  window.addEventListener("message", (e: MessageEvent) => {
    if (window.parent === window || e.source !== window.parent) return;
    const data = e.data as { type?: unknown; texts?: Partial<HostTexts> } | null;
    if (!data || typeof data !== "object" || typeof data.type !== "string") return;
    if (data.type === liveCssType) {
      const css = (data as { css?: unknown }).css;
      if (typeof css !== "string") return;
      let style = document.getElementById("tl-preview-dynamic-injected-css");
      if (!style) {
        style = document.createElement("style");
        style.id = "tl-preview-dynamic-injected-css";
        document.head.append(style);
      }
      style.textContent = css;
      return;
    }
    if (data.type === helloType) {
      if (started) return;
      const t = data.texts ?? {};
      start(frameChannel({
        standard: typeof t.standard === "string" && t.standard ? t.standard : "Standard",
        confirmDelete: typeof t.confirmDelete === "string" && t.confirmDelete ? t.confirmDelete : "Are you sure you want to delete this image?",
      }));
      return;
    }
    const handler = frameListeners[data.type];
    if (handler) handler(data);
  });

  // A holder that never answers (a frame outside the live preview) is
  // greeted for ten seconds, then left alone.
  let greetings = 0;
  const search = window.setInterval(() => {
    if (started) return window.clearInterval(search);
    const shell = shellChannel();
    if (shell) return start(shell);
    if (window.parent === window) return;
    if (++greetings > 200) return window.clearInterval(search);
    window.parent.postMessage({ type: readyType }, "*");
  }, 50);

  function start(channel: EngineChannel): void {
    if (started) return;
    started = true;
    window.clearInterval(search);
    const titleEl = (document.getElementById("tl-preview-title") ?? document.querySelector(".post-title")) as HTMLElement | null;
    const bodyEl = (document.getElementById("preview-article-body") ?? document.querySelector(".post-body")) as HTMLElement | null;
    const siteData = (w.SiteData ?? (w.SiteData = {})) as Record<string, unknown>;
    const previewData = w.__PREVIEW_SITE_DATA__ as { project_id?: unknown } | undefined;
    siteData.project_id = previewData?.project_id ?? 0;

    function cleanBody(furniture: string): string {
      if (!bodyEl) return "";
      const copy = bodyEl.cloneNode(true) as HTMLElement;
      copy.querySelectorAll(furniture).forEach((el) => el.remove());
      copy.querySelectorAll(OWN_ELEMENTS).forEach((el) => el.remove());
      if (furniture === TYPING_FURNITURE) {
        copy.querySelectorAll("div[class*='tl-post-']").forEach((el) => {
          if (!el.classList.contains("tl-post-date")) el.remove();
        });
      }
      return copy.innerHTML;
    }
    const report = (furniture: string) => channel.send("preview-content-update", { title: titleEl ? titleEl.innerText : "", content: cleanBody(furniture) });
    const reportTyping = () => report(TYPING_FURNITURE);
    const reportTool = () => report(TOOL_FURNITURE);

    for (const el of [titleEl, bodyEl]) {
      if (!el) continue;
      el.contentEditable = "true";
      el.style.outline = "none";
      el.addEventListener("input", reportTyping);
    }
    if (bodyEl) addTools(bodyEl, channel.texts, reportTool);

    channel.listen("editor-content-update", (payload) => {
      const p = payload as { title?: unknown; content?: unknown } | null;
      if (titleEl && typeof p?.title === "string" && document.activeElement !== titleEl) titleEl.innerText = p.title;
      if (!bodyEl || typeof p?.content !== "string" || document.activeElement === bodyEl) return;
      for (const node of Array.from(bodyEl.childNodes)) {
        const keep = node instanceof Element && (node.classList.contains("breadcrumbs") || node.classList.contains("post-date") || node.classList.contains("post-tags"));
        if (!keep) node.remove();
      }
      const template = document.createElement("template");
      template.innerHTML = p.content;
      bodyEl.append(template.content);
    });

    window.addEventListener("focus", () => channel.send("preview-request-sync"));
    document.addEventListener("keydown", (e) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const key = e.key.toLowerCase();
      if (key === "s") {
        e.preventDefault();
        channel.send("preview-request-save");
      } else if (key === "z" || key === "y") {
        e.preventDefault();
        document.execCommand(key === "z" ? "undo" : "redo");
        reportTool();
      }
    });
  }

  function addTools(body: HTMLElement, texts: HostTexts, reportTool: () => void): void {
    if (document.getElementById("tl-preview-float-toolbar")) return;
    const style = document.createElement("style");
    style.textContent =
      "#tl-preview-float-toolbar{position:fixed;bottom:20px;left:50%;transform:translateX(-50%);display:flex;gap:4px;align-items:center;padding:6px 10px;background:#fff;border:1px solid #e2e8f0;border-radius:9999px;box-shadow:0 4px 16px rgba(0,0,0,.12);z-index:15000;user-select:none;-webkit-user-select:none;font:13px sans-serif}" +
      ".tl-float-btn{border:none;background:transparent;padding:4px 8px;border-radius:6px;cursor:pointer;font-weight:600;color:#1e293b}.tl-float-btn:hover{background:#f1f5f9}" +
      ".tl-float-color{position:relative;display:inline-flex;align-items:center;cursor:pointer;padding:2px 4px}.tl-float-color input{position:absolute;inset:0;opacity:0;cursor:pointer;width:100%;height:100%}" +
      "#tl-preview-resize-handle{position:fixed;width:16px;height:16px;border-radius:50%;background:#2271b1;border:2px solid #fff;transform:translate(-50%,-50%);z-index:10000;cursor:ew-resize;display:none;box-sizing:border-box}" +
      "#tl-preview-delete-btn{position:fixed;width:20px;height:20px;border-radius:50%;background:#dc2626;color:#fff;border:none;transform:translate(-50%,-50%);z-index:10000;cursor:pointer;display:none;font-size:11px;line-height:20px;padding:0;text-align:center}" +
      ".post-body a img, #preview-article-body a img{box-shadow:0 0 12px 2px rgba(34, 113, 177, 0.65)}";
    document.head.append(style);

    const inBody = () => {
      const sel = window.getSelection();
      return !!sel && sel.rangeCount > 0 && body.contains(sel.getRangeAt(0).commonAncestorContainer);
    };
    const run = (command: string, value?: string) => {
      if (!inBody()) return;
      document.execCommand(command, false, value);
      reportTool();
    };

    const bar = document.createElement("div");
    bar.id = "tl-preview-float-toolbar";
    const buttons: [string, string, string?][] = [
      ["H2", "formatBlock", "H2"], ["H3", "formatBlock", "H3"], [texts.standard, "formatBlock", "P"],
      ["B", "bold"], ["I", "italic"], ["U", "underline"], ["S", "strikeThrough"],
    ];
    for (const [label, command, value] of buttons) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "tl-float-btn";
      b.textContent = label;
      b.dataset.command = value ? `${command}:${value}` : command;
      b.addEventListener("pointerdown", (e) => {
        e.preventDefault();
        e.stopPropagation();
        run(command, value);
      });
      bar.append(b);
    }
    for (const [label, command] of [["🎨", "foreColor"], ["🖍️", "hiliteColor"]]) {
      const wrap = document.createElement("label");
      wrap.className = "tl-float-color";
      wrap.textContent = label;
      const input = document.createElement("input");
      input.type = "color";
      input.dataset.command = command;
      input.addEventListener("pointerdown", (e) => e.stopPropagation());
      input.addEventListener("input", () => run(command, input.value));
      wrap.append(input);
      bar.append(wrap);
    }
    document.body.append(bar);

    const handle = document.createElement("div");
    handle.id = "tl-preview-resize-handle";
    const remove = document.createElement("button");
    remove.id = "tl-preview-delete-btn";
    remove.type = "button";
    remove.textContent = "✕";
    document.body.append(handle, remove);

    let active: HTMLImageElement | null = null;
    const place = () => {
      if (!active) return;
      const r = active.getBoundingClientRect();
      handle.style.left = `${r.right}px`;
      handle.style.top = `${r.top}px`;
      remove.style.left = `${r.right + 24}px`;
      remove.style.top = `${r.top}px`;
    };
    const hide = () => {
      active = null;
      handle.style.display = "none";
      remove.style.display = "none";
    };
    window.addEventListener("scroll", place, true);
    document.addEventListener("click", (e) => {
      const target = e.target as Element | null;
      if (target === handle || target === remove) return;
      if (target instanceof HTMLImageElement && body.contains(target)) {
        active = target;
        handle.style.display = "block";
        remove.style.display = "block";
        place();
        return;
      }
      hide();
    });

    let drag: { x: number; width: number } | null = null;
    handle.addEventListener("pointerdown", (e) => {
      if (!active) return;
      e.preventDefault();
      drag = { x: e.clientX, width: active.getBoundingClientRect().width };
      handle.setPointerCapture(e.pointerId);
    });
    handle.addEventListener("pointermove", (e) => {
      if (!drag || !active) return;
      const limit = active.parentElement?.getBoundingClientRect().width ?? Infinity;
      const width = Math.min(Math.max(drag.width + e.clientX - drag.x, 50), limit);
      active.style.width = `${Math.round(width)}px`;
      active.style.height = "auto";
      place();
    });
    handle.addEventListener("pointerup", () => {
      if (!drag) return;
      drag = null;
      reportTool();
    });
    remove.addEventListener("click", (e) => {
      e.preventDefault();
      if (!active || !window.confirm(texts.confirmDelete)) return;
      active.remove();
      hide();
      reportTool();
    });

    protectImages(body, reportTool);
  }

  function protectImages(body: HTMLElement, reportTool: () => void): void {
    const holdsImage = (el: Element | null) => !!el && (el.tagName === "IMG" || !!el.querySelector("img"));
    const isBlank = (el: Element | null) =>
      !!el && !holdsImage(el) && (el.textContent ?? "").trim() === "" &&
      (el.children.length === 0 || (el.children.length === 1 && el.children[0].tagName === "BR"));
    const blockAtCaret = (): HTMLElement | null => {
      const sel = window.getSelection();
      if (!sel || sel.rangeCount === 0) return null;
      let node: Node | null = sel.getRangeAt(0).startContainer;
      while (node && node.parentNode !== body) node = node.parentNode;
      if (!(node instanceof HTMLElement) || (node.tagName !== "P" && node.tagName !== "DIV")) return null;
      return node;
    };
    body.addEventListener("keydown", (e) => {
      if (e.key !== "Backspace" && e.key !== "Delete") return;
      const block = blockAtCaret();
      if (!block) return;
      const next = block.nextElementSibling;
      if (!holdsImage(block) && isBlank(block) && holdsImage(next)) {
        e.preventDefault();
        block.remove();
        const range = document.createRange();
        range.setStartBefore(next as Element);
        range.collapse(true);
        const sel = window.getSelection();
        sel?.removeAllRanges();
        sel?.addRange(range);
        reportTool();
        return;
      }
      if (holdsImage(block) && e.key === "Backspace") {
        e.preventDefault();
        const previous = block.previousElementSibling;
        if (isBlank(previous)) {
          previous?.remove();
          reportTool();
        }
        return;
      }
      if (!holdsImage(block) && e.key === "Delete" && holdsImage(next)) e.preventDefault();
    });
  }
}

/** The theme-engine script element. */
export function buildThemeEngineScript(): string {
  return `<script>(${themeEngine.toString()})(${JSON.stringify(FRAME_READY)}, ${JSON.stringify(HOST_HELLO)}, ${JSON.stringify(LIVE_CSS)});</script>`;
}

/** Every "{{theme_engine}}" of a preview page replaced by the script. */
export function withThemeEngine(html: string): string {
  const script = buildThemeEngineScript();
  return html.split("{{theme_engine}}").join(script);
}
