// A minimal page for the notification script: window, document, navigator, the invoke bridge,
// timers and a MutationObserver stand-in, all under the test's control.
import { readFileSync } from "node:fs";
import vm from "node:vm";

const SCRIPT = readFileSync(new URL("../../scripts/notify.js", import.meta.url), "utf8");

// A fixed clock, so that fallback ids can be written out in full.
export const NOW = 1700000000000;

export const INSTALL = Object.freeze({
  normal: "normal",
  subframe: "subframe",
  no_bridge: "no_bridge",
  bridge_without_invoke: "bridge_without_invoke",
});

// Two timer turns: every settled promise and zero-delay timer of the script has run by then.
export function settle() {
  return new Promise((resolve) => setTimeout(resolve, 0)).then(
    () => new Promise((resolve) => setTimeout(resolve, 0)));
}

// Answers of the fake shell, by command: { resolve: value }, { reject: error }, "defer",
// or a function of the arguments that returns one of these. Unlisted commands resolve null.
function initial_rules(permission, answers) {
  return new Map([["notify_permission", { resolve: permission }], ...Object.entries(answers)]);
}

export function load_page({
  install = INSTALL.normal,
  permission = "granted",
  title = "Velmorin",
  head = true,
  answers = {},
} = {}) {
  const calls = [];
  const pending = [];
  const rules = initial_rules(permission, answers);
  const observers = [];
  const intervals = [];
  const timeout_delays = [];

  function invoke(name, args) {
    // The real bridge carries the arguments as JSON; a copy also makes them comparable here.
    const copy = JSON.parse(JSON.stringify(args));
    calls.push({ name, args: copy });
    let rule = rules.get(name) ?? { resolve: null };
    if (typeof rule === "function") rule = rule(copy);
    if (rule === "defer") {
      return new Promise((resolve, reject) => pending.push({ name, args: copy, resolve, reject }));
    }
    if ("reject" in rule) return Promise.reject(rule.reject);
    return Promise.resolve(rule.resolve);
  }

  const window = new EventTarget();
  window.top = install === INSTALL.subframe ? new EventTarget() : window;
  // Like the browser's own interface object: writable, configurable, not enumerable.
  const original_notification = function Notification() {};
  Object.defineProperty(window, "Notification", {
    value: original_notification,
    writable: true,
    configurable: true,
  });
  if (install === INSTALL.normal || install === INSTALL.subframe) {
    window.__velmorin = Object.freeze({ invoke });
  } else if (install === INSTALL.bridge_without_invoke) {
    window.__velmorin = Object.freeze({});
  }

  const document = new EventTarget();
  document.title = title;
  document.visibilityState = "visible";
  document.head = head ? { nodeName: "HEAD" } : null;

  const navigator = { userAgent: "fake" };

  class MutationObserver {
    constructor(callback) {
      this.callback = callback;
      this.observed = [];
      observers.push(this);
    }
    observe(target, options) {
      this.observed.push({ target, options: { ...options } });
    }
    // Stands in for the browser delivering a batch of records.
    trigger() {
      this.callback([], this);
    }
  }

  const context = {
    window,
    document,
    navigator,
    EventTarget,
    Event,
    Promise,
    Map,
    Date: { now: () => NOW },
    setTimeout: (fn, ms) => {
      timeout_delays.push(ms);
      return setTimeout(fn, ms);
    },
    // Recorded, never scheduled: a test runs the callback when it wants a tick.
    setInterval: (fn, ms) => {
      intervals.push({ fn, ms });
      return intervals.length;
    },
    Object,
    String,
    Number,
    Math,
    MutationObserver,
  };
  const context_keys = Object.keys(context);
  vm.runInNewContext(SCRIPT, context, { filename: "notify.js" });

  return {
    window,
    document,
    navigator,
    context,
    context_keys,
    original_notification,
    calls,
    pending,
    rules,
    observers,
    intervals,
    timeout_delays,
    // The calls of one command, in order.
    calls_of(name) {
      return calls.filter((c) => c.name === name).map((c) => c.args);
    },
    // Changes the answer of a command from now on.
    answer(name, rule) {
      rules.set(name, rule);
    },
    content_loaded() {
      document.dispatchEvent(new Event("DOMContentLoaded"));
    },
  };
}

// A page whose first permission answer has arrived.
export async function start_page(options) {
  const page = load_page(options);
  await settle();
  return page;
}

// Records the events a notification dispatches, in order.
export function record_events(notification) {
  const seen = [];
  for (const type of ["show", "error", "close", "click"]) {
    notification.addEventListener(type, () => seen.push(type));
  }
  return seen;
}
