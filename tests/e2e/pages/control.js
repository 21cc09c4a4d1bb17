// The page side of the end-to-end suite. Reports this document to the test
// server when it has loaded, then fetches the code the test queues for it and
// runs each piece as the body of an async function, reporting the result.
(function () {
  "use strict";
  var script = document.currentScript;
  var role = (script && script.dataset.role) || "page";
  var id = role + "-" + Math.random().toString(36).slice(2, 10);
  window.__e2ePage = id;

  function report(body) {
    body.page = id;
    return fetch("/report", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    }).catch(function () {});
  }

  // The bridge rejects with plain strings; errors and DOMExceptions carry a name.
  function describe(e) {
    if (e && typeof e === "object" && "name" in e && "message" in e) {
      return { name: String(e.name), message: String(e.message) };
    }
    return { value: clone(e) };
  }

  function clone(value) {
    if (value === undefined) return null;
    try {
      return JSON.parse(JSON.stringify(value));
    } catch (e) {
      return String(value);
    }
  }

  var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  async function execute(command) {
    try {
      var result = await new AsyncFunction(command.code)();
      report({ type: "result", id: command.id, result: clone(result) });
    } catch (e) {
      report({ type: "error", id: command.id, error: describe(e) });
    }
  }

  function pause(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  async function poll() {
    for (;;) {
      try {
        var address = "/control?page=" + encodeURIComponent(id);
        var response = await fetch(address, { cache: "no-store" });
        // Not awaited: a long-running piece must not hold up the next one.
        if (response.status === 200) execute(await response.json());
      } catch (e) {
        await pause(250);
      }
    }
  }

  window.addEventListener("load", function () {
    report({
      type: "loaded",
      role: role,
      url: location.href,
      title: document.title,
      bridge: typeof window.__velmorin,
      top: window.top === window,
    }).then(poll);
  });
})();
