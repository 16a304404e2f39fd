// Injected before the page scripts: a recording stand-in for the shell's
// bridge. Answers come from window.__fakeAnswers (set by the test through
// another init script); every call is kept in window.__calls.
(() => {
  // Like the shell's own bridge: the top frame only, never a frame inside it.
  if (window.top !== window) return;
  const handlers = new Map();
  window.__calls = [];
  window.__emitted = [];
  window.__QUORVANE_TEST_HOOKS__ = true;
  window.__fire = (event, payload) => (handlers.get(event) || []).forEach((h) => h({ event, payload }));
  window.__QUORVANE__ = {
    label: window.__fakeLabel || "main",
    invoke(cmd, args) {
      window.__calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
      const answers = window.__fakeAnswers || {};
      if (Object.prototype.hasOwnProperty.call(answers, cmd)) {
        const a = answers[cmd];
        if (a && typeof a === "object" && "__error" in a) return Promise.reject(a.__error);
        return Promise.resolve(JSON.parse(JSON.stringify(a)));
      }
      return Promise.resolve(null);
    },
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, []);
      handlers.get(event).push(handler);
      return Promise.resolve(() => handlers.set(event, handlers.get(event).filter((h) => h !== handler)));
    },
    emit(event, payload) { window.__emitted.push({ event, payload }); },
    emitTo(label, event, payload) { window.__emitted.push({ label, event, payload }); },
    convertFileSrc(path) { return "asset://localhost/" + path; },
  };
})();
