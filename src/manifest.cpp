/*
 * Parses an update endpoint's JSON release manifest into a ReleaseManifest and picks the installer
 * entry for this build. parse_manifest first runs the parser with DuplicateFinder as its callback,
 * which follows object and array nesting to spot a known field given twice. Only then does it read
 * the top-level fields and each platform entry through optional_string and read_entry.
 * choose_installer then looks up the keys that platform_keys builds, in their given order. It
 * falls back to the top-level url and signature only when the manifest has no "platforms".
 */
#include "manifest.h"

#include <nlohmann/json.hpp>

#include <set>

namespace velmorin {

namespace {

using nlohmann::json;

// Finds the first field given twice among the fields the reader knows: the
// top-level ones, the platform keys and each platform entry's fields.
class DuplicateFinder {
public:
    // This is called for every parse event. It returns true each time so that no element is
    // dropped from the parsed tree; it only records keys.
    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start: {
                Frame frame;
                frame.is_object = event == json::parse_event_t::object_start;
                // The path names the keys leading to this container, with "[]" for an array level.
                // For example, in {"platforms":{"linux-x86_64":{…}}} the innermost object's path
                // is ["platforms","linux-x86_64"].
                if (!m_frames.empty()) {
                    const Frame& parent = m_frames.back();
                    frame.path = parent.path;
                    frame.path.push_back(parent.is_object ? parent.last_key : std::string("[]"));
                }
                m_frames.push_back(std::move(frame));
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // The guard keeps an end event without a matching start from popping an empty
                // stack.
                if (!m_frames.empty()) m_frames.pop_back();
                break;
            case json::parse_event_t::key:
                if (!m_frames.empty() && parsed.is_string()) note_key(parsed.get<std::string>());
                break;
            case json::parse_event_t::value:
                break;
        }
        return true;
    }

    const std::optional<std::string>& duplicate() const { return m_duplicate; }

private:
    struct Frame {
        bool is_object = true;
        std::vector<std::string> path;
        std::set<std::string> seen;
        std::string last_key;
    };

    void note_key(const std::string& key) {
        Frame& frame = m_frames.back();
        frame.last_key = key;
        std::optional<std::string> field;
        if (frame.path.empty()) {
            // Example: {"version":"1","name":"2"} inserts "version", then maps "name" to
            // "version". The insert fails, and the duplicate is reported as "version".
            static const std::set<std::string> known = {"version",   "name", "notes",    "pub_date",
                                                        "platforms", "url",  "signature"};
            // "name" stands in for "version", so giving both is giving one twice.
            if (known.count(key)) field = key == "name" ? std::string("version") : key;
        } else if (frame.path.size() == 1 && frame.path[0] == "platforms") {
            // Under "platforms", every key is a platform key, so a platform named twice is a
            // duplicate.
            field = key;
        } else if (frame.path.size() == 2 && frame.path[0] == "platforms" &&
                   (key == "url" || key == "signature")) {
            field = key;
        }
        // Only the first duplicate found is kept, so the error names the earliest one in the text.
        if (field && !frame.seen.insert(*field).second && !m_duplicate) m_duplicate = field;
    }

    std::vector<Frame> m_frames;
    std::optional<std::string> m_duplicate;
};

Result<std::optional<std::string>> optional_string(const json& object, const std::string& key,
                                                   const std::string& where = "") {
    const auto it = object.find(key);
    // A missing key and an explicit null both read as absent. Any other non-string type is an
    // error, and `where` names the platform it belongs to.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return make_error("invalid type for `" + key + "`" + where + ": expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

Result<InstallerEntry> read_entry(const std::string& platform, const json& value) {
    const std::string where = " in platform `" + platform + "`";
    if (!value.is_object())
        return make_error("invalid type for platform `" + platform + "`: expected an object");
    InstallerEntry entry;
    for (const char* name : {"url", "signature"}) {
        ASSIGN_OR_RETURN(auto text, optional_string(value, name, where));
        // url and signature are each required in a platform entry. The first one missing ends the
        // read with an error.
        if (!text) return make_error(std::string("missing field `") + name + "`" + where);
        (std::string_view(name) == "url" ? entry.url : entry.signature) = std::move(*text);
    }
    return entry;
}

}  // namespace

PlatformTarget linux_target() {
    return {"linux", "x86_64", "deb"};
}
PlatformTarget windows_target() {
    return {"windows", "x86_64", "nsis"};
}

std::vector<std::string> platform_keys(const PlatformTarget& target) {
    const std::string base = target.target + "-" + target.arch;
    // Example: linux_target gives "linux-x86_64-deb" and then "linux-x86_64", the most specific
    // key first.
    return {base + "-" + target.bundle_type, base};
}

Result<ReleaseManifest> parse_manifest(std::string_view text) {
    DuplicateFinder finder;
    json root;
    try {
        // std::ref makes the callback refer to finder itself rather than a copy, so the duplicate
        // it records can be read after the parse.
        root = json::parse(text.begin(), text.end(), std::ref(finder));
    } catch (const json::exception& e) {
        return make_error(e.what());
    }
    // This check runs only after a successful parse; a syntax error has already returned at the
    // catch above.
    if (finder.duplicate()) return make_error("duplicate field `" + *finder.duplicate() + "`");
    if (!root.is_object()) return make_error("the update response is not a JSON object");

    ReleaseManifest manifest;
    // Both keys present together was already rejected as a duplicate, so this picks whichever one
    // is given.
    const char* version_key = root.contains("version") ? "version" : "name";
    ASSIGN_OR_RETURN(auto version, optional_string(root, version_key));
    if (!version) return make_error("missing field `version`");
    // Example: "v1.4.0" is stored as "1.4.0". A version that parse_semver rejects ends the whole
    // parse.
    manifest.version = std::string(strip_leading_v(*version));
    ASSIGN_OR_RETURN(manifest.semver, parse_semver(manifest.version));
    ASSIGN_OR_RETURN(manifest.notes, optional_string(root, "notes"));
    ASSIGN_OR_RETURN(manifest.pub_date, optional_string(root, "pub_date"));
    ASSIGN_OR_RETURN(manifest.url, optional_string(root, "url"));
    ASSIGN_OR_RETURN(manifest.signature, optional_string(root, "signature"));

    // A null "platforms" counts as absent, which makes choose_installer use the top-level url and
    // signature.
    if (const auto it = root.find("platforms"); it != root.end() && !it->is_null()) {
        if (!it->is_object()) return make_error("invalid type for `platforms`: expected an object");
        std::vector<std::pair<std::string, InstallerEntry>> platforms;
        for (const auto& [key, value] : it->items()) {
            ASSIGN_OR_RETURN(auto entry, read_entry(key, value));
            platforms.emplace_back(key, std::move(entry));
        }
        manifest.platforms = std::move(platforms);
    }
    return manifest;
}

Result<InstallerEntry> choose_installer(const ReleaseManifest& manifest,
                                        const std::vector<std::string>& keys) {
    if (manifest.platforms) {
        // The outer loop runs over keys, so the caller's key order sets the priority, not the
        // order of entries in the manifest.
        for (const auto& key : keys)
            for (const auto& [name, entry] : *manifest.platforms)
                if (name == key) return entry;
        std::string listed;
        // Example: keys "a" and "b" give the text "a", "b" inside the brackets.
        for (const auto& key : keys) listed += (listed.empty() ? "\"" : ", \"") + key + "\"";
        return make_error("None of the fallback platforms [" + listed +
                          "] were found in the response `platforms` object");
    }
    // The top-level url and signature are reached only when "platforms" is absent. A present but
    // unmatched "platforms" has already failed above.
    if (!manifest.url) return make_error("the `url` field was not set on the updater response");
    if (!manifest.signature)
        return make_error("the `signature` field was not set on the updater response");
    return InstallerEntry{*manifest.url, *manifest.signature};
}

}  // namespace velmorin
