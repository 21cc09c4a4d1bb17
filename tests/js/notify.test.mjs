// The page notification script against a fake page and a fake shell.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  INSTALL,
  NOW,
  load_page,
  record_events,
  settle,
  start_page,
} from "./fake_page.mjs";

const FALLBACK = `n-${NOW.toString(36)}-`;

function show_notifications(page, tags) {
  return tags.map((tag) => new page.window.Notification("t", tag === undefined ? {} : { tag }));
}

test("ids follow the tag's thread or fall back to n-", async (t) => {
  const cases = [
    { name: "one tag counts up", tags: ["chat:42", "chat:42"], ids: ["chat:42.0", "chat:42.1"] },
    { name: "the counter is shared", tags: ["a", "b", "a"], ids: ["a.0", "b.1", "a.2"] },
    { name: "the counter is in base 36", tags: Array(37).fill("t"), ids: ["t.y", "t.z", "t.10"] },
    { name: "a tag with a space", tags: ["two words"], ids: [`${FALLBACK}0`], sent: ["two words"] },
    {
      name: "a 98-character tag still makes a 100-character thread id",
      tags: ["x".repeat(98)],
      ids: [`${"x".repeat(98)}.0`],
    },
    {
      name: "a 99-character tag is too long for a thread id",
      tags: ["a.0", "y".repeat(99)],
      ids: ["a.0.0", `${FALLBACK}1`],
      sent: ["a.0", "y".repeat(99)],
    },
    {
      name: "an empty or absent tag is sent as null",
      tags: ["", undefined],
      ids: [`${FALLBACK}0`, `${FALLBACK}1`],
      sent: [null, null],
    },
    {
      name: "fallback ids count in base 36 too",
      tags: [...Array(10).fill(""), "b c"],
      ids: [`${FALLBACK}a`],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await start_page();
      const made = show_notifications(page, c.tags);
      const shown = page.calls_of("notify_show");
      assert.deepEqual(made.map((n) => n.id).slice(-c.ids.length), c.ids);
      assert.deepEqual(shown.map((a) => a.id), made.map((n) => n.id));
      if (c.sent) assert.deepEqual(shown.map((a) => a.tag), c.sent);
    });
  }
});

test("data.message is sent only as one to twenty digits", async (t) => {
  const cases = [
    { name: "a number becomes its digits", data: { message: 123 }, expected: "123" },
    { name: "leading zeros are kept", data: { message: "007" }, expected: "007" },
    { name: "twenty digits", data: { message: "9".repeat(20) }, expected: "9".repeat(20) },
    { name: "twenty-one digits", data: { message: "9".repeat(21) }, expected: null },
    { name: "a letter among digits", data: { message: "12a" }, expected: null },
    { name: "the empty string", data: { message: "" }, expected: null },
    { name: "a negative number", data: { message: -5 }, expected: null },
    { name: "no message", data: {}, expected: null },
    { name: "data null", data: null, expected: null },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await start_page();
      const n = new page.window.Notification("t", { data: c.data });
      assert.equal(n.message, c.expected);
      assert.equal(page.calls_of("notify_show")[0].message, c.expected);
    });
  }
});

test("a granted notification is sent with every field and then shows", async () => {
  const page = await start_page();
  const n = new page.window.Notification("Anna", {
    body: "Hello",
    tag: "chat:42",
    silent: 1,
    data: { message: "77" },
  });
  assert.ok(n instanceof EventTarget);
  for (const field of ["onclick", "onshow", "onclose", "onerror"]) assert.equal(n[field], null);
  let shown_this = null;
  n.onshow = function () {
    shown_this = this;
  };
  const seen = record_events(n);
  assert.deepEqual(page.calls_of("notify_show"), [
    { id: "chat:42.0", title: "Anna", body: "Hello", tag: "chat:42", silent: true, message: "77" },
  ]);
  assert.deepEqual(seen, [], "show waits for the shell's answer");
  await settle();
  assert.deepEqual(seen, ["show"]);
  assert.equal(shown_this, n);

  new page.window.Notification(5);
  assert.deepEqual(page.calls_of("notify_show")[1], {
    id: `${FALLBACK}1`, title: "5", body: "", tag: null, silent: false, message: null,
  });
});

test("before the first permission answer a notification fails and stays inert", async () => {
  const page = load_page({ answers: { notify_permission: "defer" } });
  const n = new page.window.Notification("t", { tag: "chat:1" });
  let error_this = null;
  n.onerror = function (e) {
    error_this = e.type === "error" ? this : null;
  };
  const seen = record_events(n);
  assert.equal(page.window.Notification.permission, "default");
  assert.deepEqual(seen, [], "error comes after the constructor returns");
  assert.deepEqual(page.timeout_delays, [0]);
  await settle();
  assert.deepEqual(seen, ["error"]);
  assert.equal(error_this, n);

  n.close();
  page.window.__velmorinNotify.click(n.id);
  await settle();
  assert.deepEqual(seen, ["error"]);
  assert.deepEqual(page.calls.map((c) => c.name), ["notify_permission"]);

  // Once the answer arrives, the next notification goes through.
  page.pending[0].resolve("granted");
  await settle();
  new page.window.Notification("t", { tag: "chat:1" });
  assert.deepEqual(page.calls_of("notify_show").map((a) => a.id), ["chat:1.1"]);
});

test("a denied page gets error events and sends nothing", async () => {
  const page = await start_page({ permission: "denied" });
  assert.equal(page.window.Notification.permission, "denied");
  const seen = record_events(new page.window.Notification("t"));
  await settle();
  assert.deepEqual(seen, ["error"]);
  assert.deepEqual(page.calls_of("notify_show"), []);
});

test("a rejected show dispatches error, asks again and keeps the entry", async () => {
  const page = await start_page({ answers: { notify_show: { reject: "too many notifications" } } });
  page.answer("notify_permission", { resolve: "denied" });
  const n = new page.window.Notification("t", { tag: "chat:7" });
  const seen = record_events(n);
  await settle();
  assert.deepEqual(seen, ["error"]);
  assert.deepEqual(page.calls.map((c) => c.name), [
    "notify_permission",
    "notify_show",
    "notify_permission",
  ]);
  assert.deepEqual(page.calls_of("notify_permission")[1], { request: false });
  assert.equal(page.window.Notification.permission, "denied");

  page.window.__velmorinNotify.click("chat:7.0");
  assert.deepEqual(seen, ["error", "click"]);
});

test("requestPermission asks with request true and hands the answer to done", async () => {
  const page = await start_page();
  page.answer("notify_permission", { resolve: "denied" });
  const given = [];
  const answer = page.window.Notification.requestPermission((value) => given.push(value));
  assert.deepEqual(page.calls.at(-1), { name: "notify_permission", args: { request: true } });
  assert.equal(await answer, "denied");
  assert.deepEqual(given, ["denied"]);
  assert.equal(page.window.Notification.permission, "denied");

  // A non-function done is ignored.
  page.answer("notify_permission", { resolve: "granted" });
  assert.equal(await page.window.Notification.requestPermission("not a function"), "granted");
});

test("a failed permission answer keeps the last one and never rejects", async () => {
  const page = await start_page();
  page.answer("notify_permission", { reject: "not this page's" });
  assert.equal(await page.window.Notification.requestPermission(), "granted");
  page.window.dispatchEvent(new Event("focus"));
  await settle();
  assert.equal(page.window.Notification.permission, "granted");
});

test("overlapping permission answers apply in arrival order", async () => {
  const page = await start_page();
  page.answer("notify_permission", "defer");
  const first = page.window.Notification.requestPermission();
  const second = page.window.Notification.requestPermission();
  page.pending[1].resolve("denied");
  page.pending[0].resolve("granted");
  assert.equal(await second, "denied");
  assert.equal(await first, "granted");
  assert.equal(page.window.Notification.permission, "granted");
});

test("focus, visibilitychange and the hidden-page interval ask again", async (t) => {
  const triggers = [
    { name: "focus", fire: (page) => page.window.dispatchEvent(new Event("focus")), asks: 1 },
    {
      name: "visibilitychange",
      fire: (page) => page.window.dispatchEvent(new Event("visibilitychange")),
      asks: 1,
    },
    { name: "interval while visible", fire: (page) => page.intervals[0].fn(), asks: 0 },
    {
      name: "interval while hidden",
      fire: (page) => {
        page.document.visibilityState = "hidden";
        page.intervals[0].fn();
      },
      asks: 1,
    },
  ];
  for (const c of triggers) {
    await t.test(c.name, async () => {
      const page = await start_page({ permission: "denied" });
      assert.deepEqual(page.calls_of("notify_permission"), [{ request: false }]);
      assert.deepEqual(page.intervals.map((i) => i.ms), [60000]);
      page.answer("notify_permission", { resolve: "granted" });
      c.fire(page);
      await settle();
      assert.equal(page.calls_of("notify_permission").length, 1 + c.asks);
      assert.equal(page.window.Notification.permission, c.asks ? "granted" : "denied");
    });
  }
});

test("the 101st live notification evicts the oldest", async () => {
  const page = await start_page();
  const made = show_notifications(page, Array(101).fill("t"));
  await settle();
  const oldest = record_events(made[0]);
  const second = record_events(made[1]);
  const shown_calls = page.calls.length;

  page.window.__velmorinNotify.click(made[0].id);
  page.window.__velmorinNotify.click(made[1].id);
  made[0].close();
  await settle();
  assert.deepEqual(oldest, []);
  assert.deepEqual(second, ["click"]);
  assert.equal(page.calls.length, shown_calls, "the evicted notification's close sends nothing");

  made[100].close();
  assert.deepEqual(page.calls_of("notify_close"), [{ id: "t.2s" }]);
});

test("click runs onclick with the notification as this, then the listeners", async () => {
  const page = await start_page();
  const n = new page.window.Notification("t", { tag: "chat:3" });
  const order = [];
  n.onclick = function (e) {
    order.push(["onclick", this === n, e.type]);
  };
  n.addEventListener("click", (e) => {
    order.push(["listener", e.target === n, e.type]);
    e.preventDefault();
  });

  assert.equal(page.window.__velmorinNotify.click("chat:3.0"), undefined);
  assert.deepEqual(order, [["onclick", true, "click"], ["listener", true, "click"]]);
  page.window.__velmorinNotify.click("chat:3.0");
  assert.equal(order.length, 4, "the entry stays after a click");
  assert.equal(page.window.__velmorinNotify.click("chat:3.9"), undefined);
  assert.equal(order.length, 4);

  // The inherited result comes back: a cancelled cancelable event gives false.
  assert.equal(n.dispatchEvent(new Event("click", { cancelable: true })), false);
  assert.equal(order.length, 6);
});

test("close twice dispatches close once and withdraws once", async () => {
  const page = await start_page({ answers: { notify_close: { reject: "gone" } } });
  const n = new page.window.Notification("t", { tag: "chat:9" });
  await settle();
  const seen = record_events(n);
  n.close();
  n.close();
  assert.deepEqual(seen, [], "close comes after close() returns");
  await settle();
  assert.deepEqual(seen, ["close"]);
  assert.deepEqual(page.calls_of("notify_close"), [{ id: "chat:9.0" }]);
  page.window.__velmorinNotify.click("chat:9.0");
  assert.deepEqual(seen, ["close"]);
});

test("closeTag removes one tag's entries and clears its toasts", async (t) => {
  const long = "z".repeat(99);
  const cases = [
    { name: "a token tag", tags: ["a", "b", "a"], arg: "a", cleared: ["a"], kept: ["b"] },
    { name: "a number is read as text", tags: ["5", "50"], arg: 5, cleared: ["5"], kept: ["50"] },
    { name: "a long tag", tags: [long, "b"], arg: long, cleared: [long], kept: ["b"] },
    { name: "a tag with a space", tags: ["a b"], arg: "a b", cleared: [], kept: ["a b"] },
    { name: "an empty tag does nothing", tags: [""], arg: "", cleared: [], kept: [""] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await start_page({ answers: { notify_clear: { reject: "failed" } } });
      const made = show_notifications(page, c.tags);
      await settle();
      const clicked = made.map((n) => record_events(n));

      assert.equal(page.window.__velmorinNotify.closeTag(c.arg), undefined);
      assert.deepEqual(page.calls_of("notify_clear"), c.cleared.map((tag) => ({ tag })));
      for (const n of made) page.window.__velmorinNotify.click(n.id);
      const reached = made.filter((n, i) => clicked[i].includes("click")).map((n) => n.tag);
      assert.deepEqual(reached, c.kept);

      // A removed notification's close is inert.
      for (const n of made) n.close();
      assert.equal(page.calls_of("notify_close").length, c.kept.length);
      await settle();
    });
  }
});

test("clear empties the live map even when the shell fails", async () => {
  const page = await start_page({ answers: { notify_clear: { reject: "failed" } } });
  const made = show_notifications(page, ["a", "", "b c"]);
  await settle();
  const seen = made.map((n) => record_events(n));
  assert.equal(page.window.__velmorinNotify.clear(), undefined);
  assert.deepEqual(page.calls_of("notify_clear"), [{ tag: null }]);
  for (const n of made) {
    page.window.__velmorinNotify.click(n.id);
    n.close();
  }
  await settle();
  assert.deepEqual(seen, [[], [], []]);
  assert.deepEqual(page.calls_of("notify_close"), []);
});

test("the title reaches the badge from DOMContentLoaded on, only when it changed", async () => {
  const page = await start_page({ answers: { notify_badge: { reject: "failed" } } });
  assert.deepEqual(page.calls_of("notify_badge"), [], "nothing before the document is loaded");
  page.content_loaded();
  assert.deepEqual(page.calls_of("notify_badge"), [{ title: "Velmorin" }]);
  assert.equal(page.observers.length, 1);
  assert.deepEqual(page.observers[0].observed, [
    {
      target: page.document.head,
      options: { subtree: true, childList: true, characterData: true },
    },
  ]);

  const observer = page.observers[0];
  const steps = [
    { name: "an unchanged head", title: "Velmorin", sent: null },
    { name: "a new count", title: "(3) Velmorin", sent: "(3) Velmorin" },
    { name: "the same title again", title: "(3) Velmorin", sent: null },
    {
      name: "a change undone before the observer ran",
      titles: ["(4) Velmorin", "(3) Velmorin"],
      sent: null,
    },
    { name: "back to no count", title: "Velmorin", sent: "Velmorin" },
  ];
  for (const step of steps) {
    const before = page.calls_of("notify_badge").length;
    for (const title of step.titles ?? [step.title]) page.document.title = title;
    observer.trigger();
    const after = page.calls_of("notify_badge").slice(before);
    assert.deepEqual(after, step.sent === null ? [] : [{ title: step.sent }], step.name);
  }
  await settle();
});

test("without a head the title is sent once and never observed", async () => {
  const page = await start_page({ head: false, title: "(2) Velmorin" });
  page.content_loaded();
  assert.deepEqual(page.calls_of("notify_badge"), [{ title: "(2) Velmorin" }]);
  assert.equal(page.observers.length, 0);
});

test("setAppBadge sends a whole non-negative count and stops the title", async (t) => {
  const cases = [
    { name: "no argument", args: [], count: 0 },
    { name: "a fraction is floored", args: [3.7], count: 3 },
    { name: "a numeric string", args: ["12"], count: 12 },
    { name: "a negative count", args: [-2], count: 0 },
    { name: "a non-numeric string", args: ["x"], count: 0 },
    { name: "infinity", args: [Infinity], count: 0 },
    { name: "null", args: [null], count: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await start_page({ answers: { notify_badge: { reject: "failed" } } });
      assert.equal(await page.navigator.setAppBadge(...c.args), undefined);
      assert.deepEqual(page.calls_of("notify_badge"), [{ count: c.count }]);
      page.content_loaded();
      page.document.title = "(9) Velmorin";
      page.observers[0].trigger();
      assert.deepEqual(page.calls_of("notify_badge"), [{ count: c.count }]);
    });
  }
});

test("setAppBadge resolves only when the shell has answered", async () => {
  const page = await start_page({ answers: { notify_badge: "defer" } });
  let done = false;
  const answer = page.navigator.setAppBadge(4).then(() => (done = true));
  await settle();
  assert.equal(done, false);
  page.pending[0].reject("failed");
  await answer;
  assert.equal(done, true);
});

test("clearAppBadge sends 0 and stops the title after it was sent", async () => {
  const page = await start_page();
  page.content_loaded();
  assert.equal(await page.navigator.clearAppBadge(), undefined);
  page.document.title = "(1) Velmorin";
  page.observers[0].trigger();
  assert.deepEqual(page.calls_of("notify_badge"), [{ title: "Velmorin" }, { count: 0 }]);
});

test("a subframe or a page without the bridge gets nothing", async (t) => {
  for (const install of [INSTALL.subframe, INSTALL.no_bridge, INSTALL.bridge_without_invoke]) {
    await t.test(install, async () => {
      const page = load_page({ install });
      const window_keys = Object.getOwnPropertyNames(page.window);
      page.window.dispatchEvent(new Event("focus"));
      page.content_loaded();
      await settle();
      assert.equal(page.window.Notification, page.original_notification);
      assert.equal("__velmorinNotify" in page.window, false);
      assert.deepEqual(Object.getOwnPropertyNames(page.navigator), ["userAgent"]);
      assert.deepEqual(Object.getOwnPropertyNames(page.window), window_keys);
      assert.deepEqual(page.calls, []);
      assert.deepEqual(page.intervals, []);
      assert.deepEqual(page.observers, []);
    });
  }
});

test("the script defines its four names with the agreed attributes and nothing else", async () => {
  const page = await start_page();
  const descriptor = (target, name) => {
    const { value, ...attributes } = Object.getOwnPropertyDescriptor(target, name);
    return { type: typeof value, ...attributes };
  };
  const replaceable = { type: "function", writable: true, enumerable: false, configurable: true };
  assert.deepEqual(descriptor(page.window, "Notification"), replaceable);
  assert.notEqual(page.window.Notification, page.original_notification);
  assert.deepEqual(descriptor(page.navigator, "setAppBadge"), replaceable);
  assert.deepEqual(descriptor(page.navigator, "clearAppBadge"), replaceable);
  assert.deepEqual(descriptor(page.window, "__velmorinNotify"), {
    type: "object",
    writable: false,
    enumerable: false,
    configurable: false,
  });

  const entry = page.window.__velmorinNotify;
  assert.ok(Object.isFrozen(entry));
  assert.deepEqual(Object.keys(entry), ["click", "closeTag", "clear"]);
  assert.deepEqual(Object.keys(page.context), page.context_keys, "no globals of its own");
  assert.deepEqual(Object.getOwnPropertyNames(page.navigator).sort(), [
    "clearAppBadge",
    "setAppBadge",
    "userAgent",
  ]);
  const permission = Object.getOwnPropertyDescriptor(page.window.Notification, "permission");
  assert.equal(typeof permission.get, "function");
  assert.equal(permission.set, undefined);
});
