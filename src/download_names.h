// File names for downloads: the name a page or server suggests, made safe to
// use inside the download folder, and the names tried in turn when it is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmorin {

// The longest file name most Linux file systems accept, in bytes.
inline constexpr std::size_t kFileNameMax = 255;

// What a download is called when nothing usable is left of its suggested name.
inline constexpr std::string_view kDownloadFallbackName = "download";

// Longest extension, dot included, that a shortened or numbered name keeps.
inline constexpr std::size_t kExtensionMax = 32;

// Room left in a partial file's name for the engine's own suffix, which it
// adds to the name we give it while the data arrives.
inline constexpr std::size_t kPartialReserve = 32;

// The suffix of a partial file's name, after the six characters that make it
// unique ("XXXXXX" in the template).
inline constexpr std::string_view kPartialSuffix = ".part";

struct NameParts {
    std::string stem;
    // The last "." and what follows, or empty.
    std::string extension;
};

// Splits off the extension: the last dot, when it is neither the first nor
// the last character and is followed by at most kExtensionMax - 1 bytes with
// no blank ("archive.tar.gz" gives ".gz"; "notes 10.30 am" has none).
NameParts split_extension(std::string_view name);

// The suggested name as one plain file name: only its last path component,
// without NUL, control characters (C0, DEL, C1) or bidirectional controls,
// invalid UTF-8 bytes turned into "_", without leading dots or blanks and
// without trailing ones, and at most kFileNameMax bytes (the extension kept,
// no UTF-8 sequence cut). Nothing left, "." or ".." gives the fallback name.
std::string clean_download_name(std::string_view suggested);

// The n-th name to try for a cleaned name: n = 0 is the name itself, then
// "stem (n).ext". The stem is shortened so that the result stays within
// kFileNameMax bytes without cutting a UTF-8 sequence.
std::string download_candidate(std::string_view name, std::uint32_t n);

// The template of the hidden partial file that a download of `name` is
// written to, for mkstemps with kPartialSuffix: ".<name>.XXXXXX.part",
// short enough that the engine can still add its own suffix.
std::string partial_download_template(std::string_view name);

// The longest prefix of valid UTF-8 text that fits in max_bytes.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace velmorin
