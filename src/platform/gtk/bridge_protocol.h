// Internal to the GTK backend: the messages between the web process
// extension (extension/web_extension.cpp) and the windows' web views. Both
// sides are built from this one header, so they cannot drift apart.
#pragma once

namespace velmorin::gtk::bridge_protocol {

// Handed to the extension when a web process starts: the protocol tag below
// and the page-side glue (scripts/bridge.js).
inline constexpr char kInitFormat[] = "(ss)";
// An extension built for another protocol installs nothing.
inline constexpr char kProtocol[] = "velmorin-bridge-1";

// Page → view: command name, JSON text of the argument object, address of
// the calling document.
inline constexpr char kInvokeName[] = "velmorin.invoke";
inline constexpr char kInvokeFormat[] = "(sss)";

// View → page, as the reply to an invoke: resolved (true) or rejected, and
// the JSON text of the value.
inline constexpr char kReplyName[] = "velmorin.reply";
inline constexpr char kReplyFormat[] = "(bs)";

}  // namespace velmorin::gtk::bridge_protocol
