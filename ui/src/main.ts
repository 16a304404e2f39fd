import "@picocss/pico/css/pico.min.css";
import "./app.css";
import { mount } from "svelte";
import App from "./App.svelte";
import { cms } from "./stores/cms.svelte";
import "./app/mediaWiring";
import { modal } from "./lib/modal.svelte";
import { toast } from "./lib/toast.svelte";
import { trans } from "./lib/trans.svelte";
import { SitePublisher, installWorkflows } from "./workflows";

installWorkflows(cms);

// Browser tests set this flag from their fake bridge to drive the stores;
// the program's shell never sets it.
const w = window as unknown as { __QUORVANE_TEST_HOOKS__?: boolean; __quorvane?: unknown };
if (w.__QUORVANE_TEST_HOOKS__) w.__quorvane = { cms, modal, toast, trans, SitePublisher };

const app = mount(App, { target: document.getElementById("app")! });

export default app;
