(function () {
  if (window.top !== window || window.__velmorin) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers.velmorin;
  if (!port) return;
  function invoke(name, args) {
    var text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return port.postMessage({ command: String(name), args: text }).then(function (answer) {
      var settled = JSON.parse(answer);
      if (settled.ok) return settled.value;
      throw settled.error;
    });
  }
  Object.defineProperty(window, "__velmorin", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
