// Stand-in messenger page for the desktop shell's demo. Works in a plain browser too:
// every shell feature is looked up before use and the page degrades without it.
(function () {
  "use strict";

  var APP_NAME = "Velmorin";
  var FALLBACK_CONVERSATIONS = [
    { id: "room:1", name: "Anna Petrova", kind: "direct", unread: 0,
      members: ["Anna Petrova"], status: "online" },
    { id: "room:2", name: "Design team", kind: "group", unread: 2,
      members: ["Maria Sokolova", "Ilya Orlov", "Anna Petrova"], status: "5 members" },
    { id: "room:3", name: "Boris Ivanov", kind: "direct", unread: 0,
      members: ["Boris Ivanov"], status: "last seen recently" },
    { id: "room:4", name: "Support", kind: "group", unread: 1,
      members: ["Support bot", "Elena Kuznetsova"], status: "helpdesk" },
  ];
  var INCOMING_TEXTS = [
    "Are you free for a minute?",
    "I pushed the fix, please take a look.",
    "Meeting moved to 3 pm.",
    "Can you review my changes before the release?",
    "The client confirmed the order.",
    "Lunch today?",
    "Updated the mock-ups, link in the thread.",
    "Thanks, that worked!",
    "Don't forget the stand-up tomorrow at 10.",
    "Your ticket has a new reply.",
    "The staging server is down again.",
    "Great job on the demo!",
  ];
  var PALETTE = ["#e5736f", "#e0a64b", "#5ab07b", "#4a9fd8", "#8a74d6", "#d06aa8", "#45a8a0"];

  var state = {
    conversations: [],
    messages: {},      // room id -> array of messages, loaded on first open
    openId: null,
    filter: "",
    liveNotifications: {}, // tag -> notifications this page created (browser mode)
  };
  // Message ids only grow, also across reloads, so the shell never mistakes a new message
  // for a repeat of one it has already shown.
  var nextMessageId = Date.now();

  var $ = function (id) { return document.getElementById(id); };

  // --- helpers ---------------------------------------------------------------------------

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = text;
    return node;
  }

  function initials(name) {
    return String(name).split(/\s+/).filter(Boolean).slice(0, 2).map(function (part) {
      return part.charAt(0).toUpperCase();
    }).join("");
  }

  function colourFor(text) {
    var hash = 0;
    for (var i = 0; i < text.length; i++) hash = (hash * 31 + text.charCodeAt(i)) | 0;
    return PALETTE[Math.abs(hash) % PALETTE.length];
  }

  function fillAvatar(node, name) {
    node.textContent = initials(name);
    node.style.background = colourFor(name);
  }

  function timeText(seconds) {
    var d = new Date(seconds * 1000);
    return String(d.getHours()).padStart(2, "0") + ":" + String(d.getMinutes()).padStart(2, "0");
  }

  function byId(id) {
    for (var i = 0; i < state.conversations.length; i++) {
      if (state.conversations[i].id === id) return state.conversations[i];
    }
    return null;
  }

  function errorText(err) {
    if (err && typeof err === "object" && err.name) return err.name + ": " + err.message;
    if (typeof err === "string") return err;
    try { return JSON.stringify(err); } catch (e) { return String(err); }
  }

  function inPageToast(title, body, onClick) {
    var toast = el("div", "toast");
    toast.appendChild(el("strong", null, title));
    toast.appendChild(el("span", null, body));
    toast.addEventListener("click", function () {
      toast.remove();
      if (onClick) onClick();
    });
    $("toast-area").appendChild(toast);
    setTimeout(function () { toast.remove(); }, 6000);
  }

  // --- unread count and title ------------------------------------------------------------

  function totalUnread() {
    return state.conversations.reduce(function (sum, c) { return sum + (c.unread || 0); }, 0);
  }

  function updateTitle() {
    var n = totalUnread();
    document.title = n > 0 ? "(" + n + ") " + APP_NAME : APP_NAME;
  }

  // --- conversation list ------------------------------------------------------------------

  function lastMessage(c) {
    var list = state.messages[c.id];
    return list && list.length ? list[list.length - 1] : null;
  }

  function renderList() {
    var ul = $("conversation-list");
    ul.textContent = "";
    var filter = state.filter.trim().toLowerCase();
    state.conversations.forEach(function (c) {
      if (filter && c.name.toLowerCase().indexOf(filter) < 0) return;
      var li = el("li");
      var button = el("button", "conversation" + (c.id === state.openId ? " active" : ""));
      button.type = "button";
      button.dataset.room = c.id;
      var avatar = el("span", "avatar");
      fillAvatar(avatar, c.name);
      var text = el("span", "conversation-text");
      var top = el("span", "conversation-top");
      top.appendChild(el("span", "conversation-name", c.name));
      var last = lastMessage(c);
      if (last) top.appendChild(el("span", "conversation-time", timeText(last.time)));
      text.appendChild(top);
      var bottom = el("span", "conversation-bottom");
      var preview = last ? (last.own ? "You: " : (c.kind === "group" ? last.sender.split(" ")[0] +
        ": " : "")) + last.text : c.status;
      bottom.appendChild(el("span", "conversation-preview", preview));
      if (c.unread > 0) {
        var badge = el("span", "unread", c.unread > 99 ? "99+" : String(c.unread));
        badge.setAttribute("aria-label", c.unread + " unread");
        bottom.appendChild(badge);
      }
      text.appendChild(bottom);
      button.appendChild(avatar);
      button.appendChild(text);
      button.addEventListener("click", function () { openConversation(c.id); });
      li.appendChild(button);
      ul.appendChild(li);
    });
  }

  // --- message pane -------------------------------------------------------------------------

  function renderMessages() {
    var pane = $("messages");
    var c = byId(state.openId);
    pane.textContent = "";
    if (!c) return;
    var list = state.messages[c.id];
    if (!list) {
      pane.appendChild(el("div", "empty", "Loading…"));
      return;
    }
    if (!list.length) {
      pane.appendChild(el("div", "empty", "No messages yet. Say hello!"));
      return;
    }
    pane.appendChild(el("div", "day", "Today"));
    var previousSender = null;
    list.forEach(function (m) {
      var row = el("div", "message" + (m.own ? " own" : ""));
      if (m.failed) row.classList.add("failed");
      var bubble = el("div", "bubble");
      if (!m.own && c.kind === "group" && m.sender !== previousSender) {
        var who = el("div", "sender", m.sender);
        who.style.color = colourFor(m.sender);
        bubble.appendChild(who);
      }
      bubble.appendChild(el("div", "text", m.text));
      var meta = el("div", "meta", timeText(m.time) + (m.failed ? " · not sent" : ""));
      bubble.appendChild(meta);
      row.appendChild(bubble);
      pane.appendChild(row);
      previousSender = m.sender;
    });
    pane.scrollTop = pane.scrollHeight;
  }

  function renderHeader() {
    var c = byId(state.openId);
    if (!c) return;
    fillAvatar($("peer-avatar"), c.name);
    $("peer-name").textContent = c.name;
    $("peer-status").textContent = c.status || "";
  }

  function loadMessages(id) {
    if (state.messages[id]) return Promise.resolve();
    return fetch("/api/v1/messages?room=" + encodeURIComponent(id)).then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.json();
    }).then(function (data) {
      // Messages that arrived while loading stay after the history.
      var arrived = state.messages[id] || [];
      state.messages[id] = (data.messages || []).concat(arrived);
    }, function () {
      state.messages[id] = state.messages[id] || [];
    });
  }

  function closeNotificationsFor(tag) {
    var notify = window.__velmorinNotify;
    if (notify && typeof notify.closeTag === "function") {
      try { notify.closeTag(tag); } catch (e) { /* the shell may refuse; nothing to do */ }
    }
    var live = state.liveNotifications[tag] || [];
    delete state.liveNotifications[tag];
    live.forEach(function (n) { try { n.close(); } catch (e) { /* already gone */ } });
  }

  function openConversation(id) {
    var c = byId(id);
    if (!c) return;
    state.openId = id;
    c.unread = 0;
    closeNotificationsFor(id);
    updateTitle();
    renderHeader();
    renderList();
    renderMessages();
    loadMessages(id).then(function () {
      if (state.openId === id) renderMessages();
      renderList();
    });
    $("composer-text").focus();
  }

  // --- composer -------------------------------------------------------------------------------

  function sendMessage(text) {
    var id = state.openId;
    var local = { id: "local-" + Date.now(), room: id, sender: "You", text: text,
                  time: Math.floor(Date.now() / 1000), own: true };
    (state.messages[id] = state.messages[id] || []).push(local);
    renderMessages();
    renderList();
    fetch("/api/v1/messages", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ room: id, text: text }),
    }).then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.json();
    }).then(function (data) {
      if (data && data.message) {
        local.id = data.message.id;
        local.time = data.message.time;
      }
    }).catch(function () {
      local.failed = true;
      if (state.openId === id) renderMessages();
    });
  }

  function setUpComposer() {
    var form = $("composer");
    var area = $("composer-text");
    function grow() {
      area.style.height = "auto";
      area.style.height = Math.min(area.scrollHeight, 160) + "px";
    }
    area.addEventListener("input", grow);
    area.addEventListener("keydown", function (e) {
      if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
        e.preventDefault();
        form.requestSubmit ? form.requestSubmit() : form.dispatchEvent(new Event("submit"));
      }
    });
    form.addEventListener("submit", function (e) {
      e.preventDefault();
      var text = area.value.trim();
      if (!text || !state.openId) return;
      area.value = "";
      grow();
      sendMessage(text);
    });
  }

  // --- incoming messages and notifications ----------------------------------------------------

  function notificationsGranted() {
    return typeof window.Notification === "function" && Notification.permission === "granted";
  }

  function askNotificationPermission() {
    if (typeof window.Notification !== "function") return;
    if (Notification.permission !== "default") return;
    try {
      var answer = Notification.requestPermission(function () { refreshShellPanel(); });
      if (answer && typeof answer.then === "function") {
        answer.then(function () { refreshShellPanel(); }, function () {});
      }
    } catch (e) { /* very old engines throw without a callback */ }
  }

  function notify(c, message) {
    var tag = c.id;
    var onOpen = function () {
      window.focus();
      openConversation(c.id);
    };
    if (!notificationsGranted()) {
      inPageToast(message.sender, message.text, onOpen);
      return;
    }
    var n;
    try {
      n = new Notification(message.sender, {
        body: message.text,
        tag: tag,
        data: { message: message.id },
      });
    } catch (e) {
      inPageToast(message.sender, message.text, onOpen);
      return;
    }
    n.onclick = function () {
      onOpen();
      try { n.close(); } catch (e) { /* already gone */ }
    };
    (state.liveNotifications[tag] = state.liveNotifications[tag] || []).push(n);
  }

  function messageArrives() {
    var others = state.conversations.filter(function (c) { return c.id !== state.openId; });
    if (!others.length) return;
    var c = others[Math.floor(Math.random() * others.length)];
    var members = (c.members && c.members.length) ? c.members : [c.name];
    var sender = members[Math.floor(Math.random() * members.length)];
    var text = INCOMING_TEXTS[Math.floor(Math.random() * INCOMING_TEXTS.length)];
    nextMessageId += 1;
    var message = { id: String(nextMessageId), room: c.id, sender: sender, text: text,
                    time: Math.floor(Date.now() / 1000), own: false };
    if (state.messages[c.id]) state.messages[c.id].push(message);
    else loadMessages(c.id).then(renderList);
    // A conversation not loaded yet gets the message after its history arrives.
    if (!state.messages[c.id]) state.messages[c.id] = [message];
    c.unread = (c.unread || 0) + 1;
    updateTitle();
    renderList();
    notify(c, message);
  }

  function scheduleIncoming() {
    var delay = 8000 + Math.floor(Math.random() * 8000);
    setTimeout(function () {
      messageArrives();
      scheduleIncoming();
    }, delay);
  }

  // --- header buttons -------------------------------------------------------------------------

  function openCall() {
    window.open("/call", "_blank", "width=900,height=640");
  }

  function openDocument() {
    var c = byId(state.openId);
    var html = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">" +
      "<title>Quarterly summary</title><style>" +
      "body{font-family:system-ui,sans-serif;margin:40px;color:#1d2433;line-height:1.5}" +
      "h1{font-size:22px}table{border-collapse:collapse;margin-top:16px}" +
      "td,th{border:1px solid #d5dbe6;padding:6px 14px;text-align:left}" +
      "th{background:#f1f4f9}</style></head><body>" +
      "<h1>Quarterly summary</h1>" +
      "<p>A document made in memory by the page and opened from a blob address.</p>" +
      "<table><tr><th>Quarter</th><th>Active users</th><th>Messages</th></tr>" +
      "<tr><td>Q1</td><td>1 240</td><td>182 000</td></tr>" +
      "<tr><td>Q2</td><td>1 515</td><td>240 500</td></tr>" +
      "<tr><td>Q3</td><td>1 870</td><td>311 900</td></tr></table>" +
      "<p>Shared from " + (c ? c.name.replace(/[<>&"]/g, "") : "Velmorin") + ".</p>" +
      "</body></html>";
    var url = URL.createObjectURL(new Blob([html], { type: "text/html" }));
    window.open(url);
    // The new window needs the address for a while; free it later, not at once.
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  }

  var cameraStream = null;

  function stopCamera() {
    if (cameraStream) {
      cameraStream.getTracks().forEach(function (t) { t.stop(); });
      cameraStream = null;
    }
    var video = $("camera-preview");
    video.srcObject = null;
    video.hidden = true;
  }

  function cameraTest() {
    var card = $("camera-card");
    var result = $("camera-result");
    card.hidden = false;
    stopCamera();
    result.className = "camera-result";
    result.textContent = "Requesting the camera…";
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      result.classList.add("error");
      result.textContent = "getUserMedia is not available on this page";
      return;
    }
    navigator.mediaDevices.getUserMedia({ video: true }).then(function (stream) {
      cameraStream = stream;
      var video = $("camera-preview");
      video.srcObject = stream;
      video.hidden = false;
      var labels = stream.getVideoTracks().map(function (t) { return t.label || "camera"; });
      result.classList.add("ok");
      result.textContent = "Camera granted: " + labels.join(", ");
    }, function (err) {
      result.classList.add("error");
      result.textContent = "Camera refused: " + errorText(err);
    });
  }

  // --- shell panel ------------------------------------------------------------------------------

  function shellBridge() {
    var bridge = window.__velmorin;
    return bridge && typeof bridge.invoke === "function" ? bridge : null;
  }

  function setFact(name, value, kind) {
    var facts = $("shell-facts");
    var key = "fact-" + name.replace(/\W+/g, "-");
    var dd = document.getElementById(key);
    if (!dd) {
      facts.appendChild(el("dt", null, name));
      dd = el("dd");
      dd.id = key;
      facts.appendChild(dd);
    }
    dd.textContent = value;
    dd.className = kind || "";
  }

  // Records read best one member a line; the narrow sidebar has no room for raw JSON.
  function recordText(value) {
    if (!value || typeof value !== "object" || Array.isArray(value)) {
      return typeof value === "string" ? value : JSON.stringify(value);
    }
    return Object.keys(value).map(function (key) {
      var member = value[key];
      return key + ": " + (typeof member === "string" ? member : JSON.stringify(member));
    }).join("\n");
  }

  function showRecord(name, promise) {
    promise.then(function (value) {
      setFact(name, recordText(value));
    }, function (err) {
      setFact(name, "error: " + errorText(err), "error");
    });
  }

  function pingOnce(bridge) {
    var nonce = Math.random().toString(36).slice(2, 10);
    var started = performance.now();
    return bridge.invoke("ping", { nonce: nonce }).then(function (reply) {
      var ms = performance.now() - started;
      var ok = reply === "pong:" + nonce;
      setFact("ping", (ok ? "" : "unexpected reply " + JSON.stringify(reply) + ", ") +
        ms.toFixed(1) + " ms", ok ? "ok" : "error");
    }, function (err) {
      setFact("ping", "error: " + errorText(err), "error");
    });
  }

  function refreshShellPanel() {
    var bridge = shellBridge();
    var stateLabel = $("shell-state");
    var permission = typeof window.Notification === "function" ? Notification.permission
      : "unavailable";
    if (!bridge) {
      stateLabel.textContent = "browser";
      stateLabel.className = "shell-state off";
      $("shell-facts").textContent = "";
      var note = el("dd", "note", "not running inside the shell");
      note.id = "fact-none";
      $("shell-facts").appendChild(note);
      setFact("notifications", permission);
      return;
    }
    stateLabel.textContent = "connected";
    stateLabel.className = "shell-state on";
    var stale = document.getElementById("fact-none");
    if (stale) stale.remove();
    // Placeholders first so the rows keep one order whatever answers first.
    ["ping", "app_info", "desktop_runtime_config", "crypto_status"].forEach(function (name) {
      if (!document.getElementById("fact-" + name)) setFact(name, "…");
    });
    pingOnce(bridge);
    showRecord("app_info", bridge.invoke("app_info", {}));
    showRecord("desktop_runtime_config", bridge.invoke("desktop_runtime_config", {}));
    showRecord("crypto_status", bridge.invoke("crypto_status", {}));
    setFact("notifications", permission);
  }

  function setUpShellPanel() {
    var panel = $("shell-panel");
    var remembered = null;
    try { remembered = localStorage.getItem("velmorin.shellPanel"); } catch (e) { /* off */ }
    panel.open = remembered !== "closed";
    // Setting `open` fires a toggle event later; only a change by the user should count.
    var wasOpen = panel.open;
    panel.addEventListener("toggle", function () {
      if (panel.open === wasOpen) return;
      wasOpen = panel.open;
      try {
        localStorage.setItem("velmorin.shellPanel", panel.open ? "open" : "closed");
      } catch (e) { /* storage off */ }
      if (panel.open) refreshShellPanel();
    });
    $("shell-refresh").addEventListener("click", refreshShellPanel);
    refreshShellPanel();
    // Keep the round trip live while the panel is open.
    setInterval(function () {
      var bridge = shellBridge();
      if (bridge && panel.open && !document.hidden) pingOnce(bridge);
    }, 5000);
  }

  // --- start --------------------------------------------------------------------------------------

  function loadConversations() {
    return fetch("/api/v1/conversations").then(function (r) {
      if (!r.ok) throw new Error("HTTP " + r.status);
      return r.json();
    }).then(function (data) {
      if (!data || !Array.isArray(data.conversations) || !data.conversations.length) {
        throw new Error("no conversations");
      }
      return data.conversations;
    }).catch(function () {
      return FALLBACK_CONVERSATIONS.map(function (c) { return Object.assign({}, c); });
    });
  }

  function start() {
    setUpComposer();
    setUpShellPanel();
    $("btn-call").addEventListener("click", openCall);
    $("btn-doc").addEventListener("click", openDocument);
    $("btn-camera").addEventListener("click", cameraTest);
    $("camera-close").addEventListener("click", function () {
      stopCamera();
      $("camera-card").hidden = true;
    });
    $("search").addEventListener("input", function (e) {
      state.filter = e.target.value;
      renderList();
    });
    window.addEventListener("pagehide", stopCamera);

    loadConversations().then(function (list) {
      state.conversations = list;
      // Previews in the list need each conversation's last message.
      return Promise.all(list.map(function (c) { return loadMessages(c.id); }));
    }).then(function () {
      openConversation(state.conversations[0].id);
      askNotificationPermission();
      scheduleIncoming();
    });
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", start);
  } else {
    start();
  }
})();
