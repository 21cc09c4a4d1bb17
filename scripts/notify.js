// Replaces the page's Web Notifications with the shell's toasts, brings toast clicks back to the
// page's handlers and feeds the unread badge from the document title.
(function () {
  "use strict";
  // Subframes and pages without our bridge keep the web view's own Notification and badge.
  var bridge = window.__velmorin;
  if (window.top !== window || !bridge || typeof bridge.invoke !== "function") return;

  var permission = "default";
  var live = new Map();
  var TOKEN = /^[A-Za-z0-9._:-]{1,100}$/;
  var seq = 0;
  var title = null;
  var own = false;

  function noop() {}

  // A throwing bridge must look like a rejected command, never break the page's call.
  function call(name, args) {
    try {
      return Promise.resolve(bridge.invoke(name, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // Never rejects: a failed answer leaves the last known permission in place.
  function ask(request) {
    return call("notify_permission", { request: request }).then(
      function (answer) {
        permission = answer;
        return permission;
      },
      function () {
        return permission;
      }
    );
  }

  class Notification extends EventTarget {
    constructor(title, options = {}) {
      super();
      this.onclick = null;
      this.onshow = null;
      this.onclose = null;
      this.onerror = null;
      this.title = String(title);
      this.body = String(options.body ?? "");
      this.tag = String(options.tag ?? "");
      this.silent = !!options.silent;
      var message = String(options.data?.message ?? "");
      this.message = /^\d{1,20}$/.test(message) ? message : null;

      var n = (seq++).toString(36);
      var threaded = this.tag + "." + n;
      // The tag names the conversation's thread whenever it can travel as a token.
      this.id = this.tag !== "" && TOKEN.test(threaded)
        ? threaded
        : "n-" + Date.now().toString(36) + "-" + n;

      var self = this;
      if (permission !== "granted") {
        setTimeout(function () {
          self.dispatchEvent(new Event("error"));
        }, 0);
        return;
      }
      live.delete(this.id);
      live.set(this.id, this);
      if (live.size > 100) live.delete(live.keys().next().value);

      call("notify_show", {
        id: this.id,
        title: this.title,
        body: this.body,
        tag: this.tag === "" ? null : this.tag,
        silent: this.silent,
        message: this.message,
      }).then(
        function () {
          self.dispatchEvent(new Event("show"));
        },
        function () {
          self.dispatchEvent(new Event("error"));
          // The user may have switched our notifications off in the system meanwhile.
          ask(false);
        }
      );
    }

    static get permission() {
      return permission;
    }

    static requestPermission(done) {
      var answer = ask(true);
      if (typeof done === "function") {
        answer.then(function (value) {
          done(value);
        });
      }
      return answer;
    }

    close() {
      if (live.get(this.id) !== this) return;
      live.delete(this.id);
      call("notify_close", { id: this.id }).catch(noop);
      var self = this;
      setTimeout(function () {
        self.dispatchEvent(new Event("close"));
      }, 0);
    }

    // Pages assign onclick and friends as often as they add listeners; both must run.
    dispatchEvent(e) {
      var handler = this["on" + e.type];
      if (typeof handler === "function") handler.call(this, e);
      return super.dispatchEvent(e);
    }
  }

  // Writable and configurable, so the page may still put its own class in place.
  Object.defineProperty(window, "Notification", {
    value: Notification,
    writable: true,
    configurable: true,
  });

  // The shell's way in: toast clicks, and the page's own withdrawals.
  Object.defineProperty(window, "__velmorinNotify", {
    value: Object.freeze({
      click: function (id) {
        var target = live.get(id);
        if (target) target.dispatchEvent(new Event("click"));
      },
      closeTag: function (tag) {
        var wanted = String(tag);
        if (!TOKEN.test(wanted)) return;
        live.forEach(function (item, id) {
          if (item.tag === wanted) live.delete(id);
        });
        call("notify_clear", { tag: wanted }).catch(noop);
      },
      clear: function () {
        live.clear();
        call("notify_clear", { tag: null }).catch(noop);
      },
    }),
  });

  ask(false);

  // The Windows setting can change while the page is away, so look again when it comes back.
  window.addEventListener("focus", function () {
    ask(false);
  });
  window.addEventListener("visibilitychange", function () {
    ask(false);
  });
  setInterval(function () {
    if (document.visibilityState === "hidden") ask(false);
  }, 60000);

  // Once the page sets the badge itself, its count wins over the title.
  function sync() {
    if (own || document.title === title) return;
    title = document.title;
    call("notify_badge", { title: title }).catch(noop);
  }

  document.addEventListener("DOMContentLoaded", function () {
    sync();
    if (document.head) {
      new MutationObserver(sync).observe(document.head, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    }
  });

  function setAppBadge(count) {
    own = true;
    var n = count === undefined ? 0 : Math.floor(Number(count));
    return call("notify_badge", { count: Number.isFinite(n) && n > 0 ? n : 0 }).then(noop, noop);
  }

  Object.defineProperty(navigator, "setAppBadge", {
    value: setAppBadge,
    writable: true,
    configurable: true,
  });
  Object.defineProperty(navigator, "clearAppBadge", {
    value: function clearAppBadge() {
      return setAppBadge(0);
    },
    writable: true,
    configurable: true,
  });
})();
