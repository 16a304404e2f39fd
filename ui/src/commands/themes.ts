// The custom themes of the global database and the template files built into
// the program.
import { invoke } from "../lib/bridge";
import { writingTemplateStore } from "./templateTexts";

/** The ids of the custom themes; null when the backend answers none. Rejects with the backend's error text. */
export async function listCustomTemplates(): Promise<string[] | null> {
  return (await invoke<string[] | null>("get_custom_templates")) ?? null;
}

/** Stores a custom theme under its id, replacing one of that id. Rejects with the backend's error text. */
export async function saveCustomTemplate(templateId: string, html: string): Promise<void> {
  await writingTemplateStore(() => invoke("save_custom_template", { templateId, html }));
}

/** Deletes a custom theme. Rejects with the backend's error text. */
export async function deleteCustomTemplate(templateId: string): Promise<void> {
  await writingTemplateStore(() => invoke("delete_custom_template", { templateId }));
}

/** The text of one template file ("x.html"); null when the backend answers no text. Rejects with the backend's error text. */
export async function loadTemplateFile(filename: string): Promise<string | null> {
  const found = await invoke<unknown>("load_template_file", { filename });
  return typeof found === "string" ? found : null;
}
