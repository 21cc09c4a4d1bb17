(function (send) {
  "use strict";
  // A window object kept for the next document of the frame keeps its bridge.
  if (Object.prototype.hasOwnProperty.call(window, "__velmorin")) return;
  // Taken now, before any script of the page runs, so that a page cannot
  // reroute the bridge by replacing them later.
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseClass = Promise;
  var define = Object.defineProperty;
  var freeze = Object.freeze;
  function invoke(name, args) {
    return new PromiseClass(function (resolve, reject) {
      var text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      if (typeof text !== "string") {
        reject("the arguments are not a JSON value");
        return;
      }
      send(String(name), text, function (resolved, answer) {
        var value;
        try {
          value = parse(answer);
        } catch (e) {
          reject(String(e));
          return;
        }
        if (resolved) resolve(value);
        else reject(value);
      });
    });
  }
  define(window, "__velmorin", {
    value: freeze({ invoke: invoke }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})
