// The rich-text editor alone, for the browser tests and the typing benchmark:
// no backend behind the bridge, the body taken from the page's caller.
import "@picocss/pico/css/pico.min.css";
import { mount } from "svelte";

const noBackend = () => Promise.reject("no backend in this test");
(window as unknown as { __QUORVANE__: unknown }).__QUORVANE__ = {
  invoke: noBackend,
  listen: () => Promise.resolve(() => {}),
  emit: () => {},
  emitTo: () => {},
  convertFileSrc: (path: string) => path,
  label: "main",
};

const { cms } = await import("../../../src/stores/cms.svelte");
const { default: EditorSelector } = await import("../../../src/components/articles/EditorSelector.svelte");

declare global {
  interface Window { __mountEditor(body: string): void; __editorStore: typeof cms.editor; __ready?: boolean }
}

let unmount: (() => void) | null = null;
window.__mountEditor = (body: string) => {
  unmount?.();
  cms.selectedProjectName = "site";
  cms.editor.editedContent = body;
  const target = document.getElementById("app")!;
  const component = mount(EditorSelector, { target });
  unmount = () => void import("svelte").then(({ unmount: end }) => end(component));
};
window.__editorStore = cms.editor;
window.__ready = true;
