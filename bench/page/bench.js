// Put inline into the head of the benchmark's page by bench/benchkit.py, the same
// for every program under test. At the load event it tells the bench server
// (which notes the arrival time), then runs the code the bench queues for this
// document, each piece as the body of an async function, and posts the result.
(function () {
  "use strict";
  var id = "p" + Math.random().toString(36).slice(2, 10);
  var AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  function post(path, body) {
    return fetch(path, { method: "POST", body: JSON.stringify(body), cache: "no-store" });
  }

  async function run(command) {
    var out = { page: id, id: command.id };
    try {
      out.value = await new AsyncFunction(command.code)();
      out.ok = true;
    } catch (e) {
      out.ok = false;
      out.value = String((e && e.message) || e);
    }
    post("/__bench/result", out).catch(function () {});
  }

  async function poll() {
    for (;;) {
      try {
        var answer = await fetch("/__bench/control?page=" + id, { cache: "no-store" });
        if (answer.status === 410) return; // this run wants a quiet page
        if (answer.status === 200) run(await answer.json());
      } catch (e) {
        await new Promise(function (resolve) { setTimeout(resolve, 250); });
      }
    }
  }

  window.addEventListener("load", function () {
    post("/__bench/loaded", {
      page: id,
      bridge: typeof window.__velmorin,
      handler: !!(window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.bench),
    }).then(poll, poll);
  });
})();
