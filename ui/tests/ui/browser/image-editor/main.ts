// The image editor alone, for the browser test: the picture, the preset and
// the lock come from the address; the bridge only turns paths into addresses,
// and an edit fails with the address's "fail" text when it gives one.
import "@picocss/pico/css/pico.min.css";
import { mount } from "svelte";
import ImageEditorModal from "../../../../src/components/media/ImageEditorModal.svelte";

const query = new URLSearchParams(location.search);
(window as unknown as { __QUORVANE__: unknown }).__QUORVANE__ = {
  invoke: (cmd: string) => Promise.reject(cmd === "edit_image_api" && query.get("fail") ? query.get("fail") : "no backend in this test"),
  listen: () => () => {},
  emit: () => {},
  emitTo: () => {},
  convertFileSrc: (path: string) => path,
  label: "main",
};

mount(ImageEditorModal, {
  target: document.getElementById("app")!,
  props: {
    show: true,
    imageSrc: query.get("img") ?? "",
    initialPresetName: query.get("preset") ?? "",
    lockPreset: query.get("lock") === "1",
    onSave: () => {},
    onClose: () => {},
  },
});
