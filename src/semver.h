// Semantic versions (major.minor.patch with optional pre-release and build
// parts) as release manifests and signatures announce them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace velmorin {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated identifiers, in order; empty when the part is absent.
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // The canonical text, "1.2.3-rc.1+build.5".
    std::string text() const;

    // Equal in every part, build metadata included.
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Reads a strict semantic version: no leading "v", no leading zeros in
// numeric parts or numeric pre-release identifiers, no empty identifiers.
Result<SemVer> parse_semver(std::string_view text);

// The text without any leading "v" characters ("vv1.0.0" gives "1.0.0").
std::string_view strip_leading_v(std::string_view text);

// Precedence order: negative, zero or positive. Build metadata takes no part,
// so 1.0.0+a and 1.0.0+b compare equal here while operator== tells them apart.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace velmorin
