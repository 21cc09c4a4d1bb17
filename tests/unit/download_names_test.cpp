// File names for downloads: cleaning a suggested name and numbering it when taken.
#include "download_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmorin {
namespace {

// Concatenates the given number of copies; zero or a negative count gives an empty string.
// repeat("ж", 126) is 252 bytes, because that letter takes two bytes in UTF-8.
std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Cleaning turns every byte of a cut UTF-8 sequence into "_", so a name
// that cleaning leaves alone has none.
bool whole_characters(const std::string& text) {
    // The check holds only for names that cleaning would otherwise keep whole; a leading dot or a
    // control character would change them too.
    return clean_download_name(text) == text;
}

// Cleaning keeps the text after the last "/" or "\\", drops leading and trailing dots and blanks,
// and removes C0, DEL, C1 and the right-to-left override. Invalid bytes become "_", and a result
// left empty turns into "download".
TEST(DownloadNames, CleaningLeavesOnePlainFileName) {
    struct Case {
        const char* name;
        std::string suggested;
        std::string expected;
    };
    const Case cases[] = {
        {"a plain name stays", "report.pdf", "report.pdf"},
        {"blanks inside the name stay", "Team photo 2.jpg", "Team photo 2.jpg"},
        {"only the last path component is kept", "/etc/passwd", "passwd"},
        {"climbing out of the folder leaves the name", "../../x", "x"},
        {"backslashes are separators too", "..\\..\\Windows\\evil.bat", "evil.bat"},
        {"a trailing separator names the folder before it", "photos/", "photos"},
        {"a hidden name becomes visible", ".bashrc", "bashrc"},
        {"leading dots and blanks go", " . ..name.txt", "name.txt"},
        {"trailing dots and blanks go", "name.txt. . ", "name.txt"},
        {"NUL goes", std::string("evil.txt\0.exe", 13), "evil.txt.exe"},
        {"control characters go", "a\tb\nc\177d\r.txt", "abcd.txt"},
        {"C1 control characters go", "a\302\205b.txt", "ab.txt"},
        {"a right-to-left override cannot disguise the extension", "invoice\xe2\x80\xaetxt.exe",
         "invoicetxt.exe"},
        {"invalid UTF-8 bytes become underscores", "caf\xe9.txt", "caf_.txt"},
        {"an overlong slash is no separator", "a\300\257b", "a__b"},
        {"non-Latin names stay", "отчёт.pdf", "отчёт.pdf"},
        {"empty gives the fallback", "", "download"},
        {"a single dot gives the fallback", ".", "download"},
        {"two dots give the fallback", "..", "download"},
        {"only separators give the fallback", "/../", "download"},
        {"only control characters give the fallback", "\x01\x02", "download"},
        {"only blanks give the fallback", "   ", "download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean_download_name(c.suggested), c.expected);
    }
}

// The rows show a limit of 255 bytes: 251 a's plus ".pdf" is exactly 255 and stays whole, while
// 252 a's give up one a from the stem so the extension survives.
TEST(DownloadNames, LongNamesAreCutWithoutBreakingCharactersAndKeepTheirExtension) {
    struct Case {
        const char* name;
        std::string suggested;
        std::string expected;
    };
    const Case cases[] = {
        {"exactly the limit stays", std::string(251, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
        {"one byte over loses it from the stem", std::string(252, 'a') + ".pdf",
         std::string(251, 'a') + ".pdf"},
        {"no extension: cut at the limit", std::string(300, 'a'), std::string(255, 'a')},
        // "a" and 127 two-byte letters fill 255 bytes; half of the 128th is not kept.
        {"a two-byte letter is not split", "a" + repeat("ж", 200), "a" + repeat("ж", 127)},
        {"a long dotted tail is no extension and is cut", "a." + std::string(300, 'b'),
         "a." + std::string(253, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cleaned = clean_download_name(c.suggested);
        EXPECT_EQ(cleaned, c.expected);
        EXPECT_LE(cleaned.size(), kFileNameMax);
    }
}

// An extension starts at the last dot. A dot in first or last place, or a blank after the dot,
// means there is none, and the stem then keeps the whole input.
TEST(DownloadNames, ExtensionIsTheLastShortDottedTailWithoutBlanks) {
    struct Case {
        const char* name;
        const char* input;
        const char* stem;
        const char* extension;
    };
    const Case cases[] = {
        {"a simple extension", "photo.jpg", "photo", ".jpg"},
        {"only the last dot counts", "archive.tar.gz", "archive.tar", ".gz"},
        {"no dot, no extension", "README", "README", ""},
        {"a leading dot is no extension", ".profile", ".profile", ""},
        {"a trailing dot is no extension", "name.", "name.", ""},
        {"a blank after the dot is no extension", "notes 10.30 am", "notes 10.30 am", ""},
        {"a non-Latin extension", "файл.док", "файл", ".док"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NameParts parts = split_extension(c.input);
        EXPECT_EQ(parts.stem, c.stem);
        EXPECT_EQ(parts.extension, c.extension);
    }
}

// Candidate 0 is the name unchanged; candidate n inserts " (n)" before the last extension, or at
// the end when there is no extension.
TEST(DownloadNames, CandidatesNumberTheStemBeforeTheExtension) {
    struct Case {
        const char* name;
        const char* input;
        std::uint32_t n;
        const char* expected;
    };
    const Case cases[] = {
        {"the first candidate is the name itself", "photo.jpg", 0, "photo.jpg"},
        {"then (1)", "photo.jpg", 1, "photo (1).jpg"},
        {"then (2)", "photo.jpg", 2, "photo (2).jpg"},
        {"two-digit numbers", "photo.jpg", 12, "photo (12).jpg"},
        {"a double extension numbers before the last one", "archive.tar.gz", 1,
         "archive.tar (1).gz"},
        {"no extension: the number ends the name", "README", 3, "README (3)"},
        {"the fallback name is numbered too", "download", 1, "download (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download_candidate(c.input, c.n), c.expected);
    }
}

// The name is already one byte over the limit, so even n = 0 must be shortened. The largest uint32
// adds " (4294967295)", 13 bytes, which the stem must give up in whole two-byte letters.
TEST(DownloadNames, NumberedCandidatesOfALongNameStayWithinTheLimit) {
    const std::string name = repeat("ж", 126) + ".txt";  // 256 bytes
    for (std::uint32_t n : {0u, 1u, 9u, 10u, 4294967295u}) {
        SCOPED_TRACE(n);
        const std::string candidate = download_candidate(name, n);
        EXPECT_LE(candidate.size(), kFileNameMax);
        EXPECT_TRUE(whole_characters(candidate)) << candidate;
        // The extension is always kept as the last four bytes, however much of the stem is cut.
        EXPECT_EQ(candidate.substr(candidate.size() - 4), ".txt");
        if (n > 0) {
            EXPECT_NE(candidate.find(" (" + std::to_string(n) + ").txt"), std::string::npos);
        }
    }
    // Every candidate differs from the others, so numbering always moves on.
    EXPECT_NE(download_candidate(name, 1), download_candidate(name, 2));
}

// The partial name is a leading dot, the stem and ".XXXXXX.part". For 255 a's, the name is cut to
// 210, giving 1 + 210 + 12 = 223 bytes. The check then requires kPartialReserve more bytes to
// still fit within kFileNameMax.
TEST(DownloadNames, PartialFileIsHiddenAndLeavesRoomForTheEngineSuffix) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"a short name is kept whole", "photo.jpg", ".photo.jpg.XXXXXX.part"},
        {"a long name is cut to fit", std::string(255, 'a'),
         "." + std::string(210, 'a') + ".XXXXXX.part"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string partial = partial_download_template(c.input);
        EXPECT_EQ(partial, c.expected);
        EXPECT_LE(partial.size() + kPartialReserve, kFileNameMax);
    }
}

}  // namespace
}  // namespace velmorin
