// Fake call window: an animated tile stands in for the other side's video, and the
// buttons ask for the real microphone and camera so device permissions can be seen.
(function () {
  "use strict";

  var params = new URLSearchParams(location.search);
  var name = (params.get("with") || "Anna").slice(0, 60);
  document.title = "Call with " + name;
  document.getElementById("call-title").textContent = "Call with " + name;

  var $ = function (id) { return document.getElementById(id); };
  var result = $("device-result");
  var micStream = null;
  var camStream = null;
  var started = Date.now();

  function errorText(err) {
    if (err && typeof err === "object" && err.name) return err.name + ": " + err.message;
    return String(err);
  }

  function report(text, kind) {
    result.textContent = text;
    result.className = "device-result" + (kind ? " " + kind : "");
  }

  function stop(stream) {
    if (stream) stream.getTracks().forEach(function (t) { t.stop(); });
  }

  function request(constraints) {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      return Promise.reject(new Error("getUserMedia is not available on this page"));
    }
    return navigator.mediaDevices.getUserMedia(constraints);
  }

  // --- microphone -------------------------------------------------------------------------

  $("btn-mic").addEventListener("click", function () {
    var button = this;
    if (micStream) {
      stop(micStream);
      micStream = null;
      button.textContent = "Unmute";
      button.setAttribute("aria-pressed", "false");
      report("Microphone off.");
      return;
    }
    report("Requesting the microphone…");
    request({ audio: true }).then(function (stream) {
      micStream = stream;
      button.textContent = "Mute";
      button.setAttribute("aria-pressed", "true");
      var labels = stream.getAudioTracks().map(function (t) { return t.label || "microphone"; });
      report("Microphone granted: " + labels.join(", "), "ok");
    }, function (err) {
      report("Microphone refused: " + errorText(err), "error");
    });
  });

  // --- camera -----------------------------------------------------------------------------

  $("btn-cam").addEventListener("click", function () {
    var button = this;
    var video = $("self-video");
    if (camStream) {
      stop(camStream);
      camStream = null;
      video.srcObject = null;
      video.hidden = true;
      $("self-label").hidden = false;
      button.textContent = "Start camera";
      button.setAttribute("aria-pressed", "false");
      report("Camera off.");
      return;
    }
    report("Requesting the camera…");
    request({ video: true }).then(function (stream) {
      camStream = stream;
      video.srcObject = stream;
      video.hidden = false;
      $("self-label").hidden = true;
      button.textContent = "Stop camera";
      button.setAttribute("aria-pressed", "true");
      var labels = stream.getVideoTracks().map(function (t) { return t.label || "camera"; });
      report("Camera granted: " + labels.join(", "), "ok");
    }, function (err) {
      report("Camera refused: " + errorText(err), "error");
    });
  });

  // --- hang up ----------------------------------------------------------------------------

  function release() {
    stop(micStream);
    stop(camStream);
    micStream = camStream = null;
  }

  $("btn-hangup").addEventListener("click", function () {
    release();
    window.close();
    // A window the page did not open itself may refuse to close.
    setTimeout(function () { report("Call ended. You can close this window."); }, 300);
  });
  window.addEventListener("pagehide", release);

  // --- timer ------------------------------------------------------------------------------

  setInterval(function () {
    var s = Math.floor((Date.now() - started) / 1000);
    $("call-timer").textContent =
      String(Math.floor(s / 60)).padStart(2, "0") + ":" + String(s % 60).padStart(2, "0");
  }, 1000);

  // --- fake remote video ------------------------------------------------------------------

  var canvas = $("remote");
  var ctx = canvas.getContext("2d");
  var initials = name.split(/\s+/).filter(Boolean).slice(0, 2).map(function (p) {
    return p.charAt(0).toUpperCase();
  }).join("");

  function fitCanvas() {
    var ratio = window.devicePixelRatio || 1;
    var w = Math.max(1, Math.round(canvas.clientWidth * ratio));
    var h = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
  }

  function draw(now) {
    fitCanvas();
    var w = canvas.width;
    var h = canvas.height;
    var t = now / 1000;
    var scale = Math.min(w, h) / 540;

    // Slowly drifting background, like a lit room.
    var hue = 220 + Math.sin(t * 0.2) * 20;
    var g = ctx.createLinearGradient(0, 0, w, h);
    g.addColorStop(0, "hsl(" + hue + ", 45%, 22%)");
    g.addColorStop(1, "hsl(" + (hue + 40) + ", 40%, 12%)");
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, w, h);

    for (var i = 0; i < 5; i++) {
      var bx = w * (0.5 + 0.42 * Math.sin(t * 0.13 * (i + 1) + i));
      var by = h * (0.5 + 0.38 * Math.cos(t * 0.11 * (i + 2) + i * 2));
      var glow = ctx.createRadialGradient(bx, by, 0, bx, by, 180 * scale);
      glow.addColorStop(0, "rgba(140, 170, 255, 0.10)");
      glow.addColorStop(1, "rgba(140, 170, 255, 0)");
      ctx.fillStyle = glow;
      ctx.fillRect(0, 0, w, h);
    }

    // The speaker: an avatar that breathes with a pulsing voice ring.
    var cx = w / 2;
    var cy = h / 2 - 10 * scale;
    var r = 78 * scale;
    var level = 0.5 + 0.5 * Math.abs(Math.sin(t * 3.1) * Math.sin(t * 1.7));
    ctx.beginPath();
    ctx.arc(cx, cy, r + 10 * scale + level * 18 * scale, 0, Math.PI * 2);
    ctx.fillStyle = "rgba(90, 176, 123, " + (0.15 + level * 0.2).toFixed(3) + ")";
    ctx.fill();
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
    ctx.fillStyle = "#e5736f";
    ctx.fill();
    ctx.fillStyle = "#fff";
    ctx.font = "600 " + Math.round(56 * scale) + "px system-ui, sans-serif";
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillText(initials, cx, cy + 2 * scale);

    // Voice level bars under the avatar.
    var bars = 9;
    var bw = 8 * scale;
    var gap = 6 * scale;
    var total = bars * bw + (bars - 1) * gap;
    for (var b = 0; b < bars; b++) {
      var amp = 0.25 + 0.75 * Math.abs(Math.sin(t * (4 + b * 0.7) + b));
      var bh = (8 + 34 * amp * level) * scale;
      ctx.fillStyle = "rgba(230, 233, 242, 0.8)";
      ctx.fillRect(cx - total / 2 + b * (bw + gap), cy + r + 40 * scale - bh / 2, bw, bh);
    }

    ctx.textAlign = "left";
    ctx.textBaseline = "alphabetic";
    ctx.font = "500 " + Math.round(16 * scale) + "px system-ui, sans-serif";
    ctx.fillStyle = "rgba(255, 255, 255, 0.85)";
    ctx.fillText(name, 18 * scale, h - 20 * scale);

    requestAnimationFrame(draw);
  }
  requestAnimationFrame(draw);
})();
