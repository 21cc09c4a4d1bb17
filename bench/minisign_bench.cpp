// How long the shell's check of a downloaded installer takes next to the
// reference tool: verify_installer (src/minisign.h) on the same file and
// signature as `minisign -V`, in one run, each timed several times and
// compared by their medians. bench/run_minisign_bench.sh makes the file, the
// key pair and the signature.
//
// Four timings, so the shares of reading the file and of fresh memory can
// be told apart:
//   core, in memory        verify_installer on bytes already in memory, which
//                          is what the shell does with a download;
//   core, read + verify    the file read into a buffer that is already mapped,
//                          then verified: the same work as `minisign -V`;
//   core, new buffer       the same into a newly allocated buffer each time,
//                          as a download lands in fresh memory (on a virtual
//                          machine its page faults can cost more than the hash);
//   minisign -V            the reference tool as a child process (start-up,
//                          reading in small chunks and verifying included).
//
// Usage: minisign_bench PUBLIC_KEY_FILE FILE SIGNATURE_FILE VERSION [RUNS]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "minisign.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr int kDefaultRuns = 7;

// Reads the whole file into `out`, which keeps its memory when it is
// already large enough.
bool read_file(const char* path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0) return false;
    in.seekg(0);
    out.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(out.data()), size);
    return static_cast<bool>(in);
}

// The configuration and the manifest carry the key and the signature files
// as base64; the bench hands them over in that form too.
std::string base64(const Bytes& bytes) {
    static constexpr char table[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += table[(n >> shift) & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += rest == 2 ? table[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `minisign -V -q` as a child process; false when it did not verify. Spawned
// rather than forked: a fork would mark this process's hundreds of MiB
// copy-on-write, and the next write to them would be charged to the core.
bool run_minisign(const char* key, const char* file, const char* signature) {
    const char* args[] = {"minisign", "-V", "-q", "-p", key, "-m", file, "-x", signature, nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "minisign", nullptr, nullptr, const_cast<char* const*>(args),
                     environ) != 0)
        return false;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Series {
    const char* name;
    std::vector<double> ms;

    double median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    void print() const {
        const auto [low, high] = std::minmax_element(ms.begin(), ms.end());
        std::printf("  %-22s median %9.1f ms   (min %.1f, max %.1f)\n", name, median(), *low,
                    *high);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s PUBLIC_KEY_FILE FILE SIGNATURE_FILE VERSION [RUNS]\n",
                     argv[0]);
        return 2;
    }
    const char* key_path = argv[1];
    const char* file_path = argv[2];
    const char* signature_path = argv[3];
    const std::string version = argv[4];
    const int runs = argc == 6 ? std::atoi(argv[5]) : kDefaultRuns;
    if (runs < 1) {
        std::fprintf(stderr, "RUNS must be a positive number\n");
        return 2;
    }

    Bytes key_file;
    Bytes signature_file;
    Bytes data;
    if (!read_file(key_path, key_file) || !read_file(signature_path, signature_file) ||
        !read_file(file_path, data)) {
        std::fprintf(stderr, "cannot read the key, the signature or the file\n");
        return 1;
    }
    const std::string key_b64 = base64(key_file);
    const std::string signature_b64 = base64(signature_file);

    const auto core_verify = [&](const Bytes& bytes) {
        auto verified = velmorin::verify_installer(key_b64, signature_b64, bytes, version,
                                                   velmorin::SignedVersion::Required);
        if (!verified.has_value()) {
            std::fprintf(stderr, "the core verifier refused the file: %s\n",
                         verified.error().message.c_str());
            std::exit(1);
        }
    };

    // One of each before timing: the file in the page cache, the libraries loaded.
    core_verify(data);
    if (!run_minisign(key_path, file_path, signature_path)) {
        std::fprintf(stderr, "minisign -V did not verify the file (is minisign installed?)\n");
        return 1;
    }

    Series in_memory{"core, in memory", {}};
    Series read_verify{"core, read + verify", {}};
    Series new_buffer{"core, new buffer", {}};
    Series reference{"minisign -V", {}};
    Bytes reused(data.size());
    // Interleaved, so a slower stretch of the machine touches all of them alike.
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        core_verify(data);
        in_memory.ms.push_back(ms_since(start));

        start = Clock::now();
        if (!read_file(file_path, reused)) return 1;
        core_verify(reused);
        read_verify.ms.push_back(ms_since(start));

        start = Clock::now();
        {
            Bytes fresh;
            if (!read_file(file_path, fresh)) return 1;
            core_verify(fresh);
        }
        new_buffer.ms.push_back(ms_since(start));

        start = Clock::now();
        if (!run_minisign(key_path, file_path, signature_path)) return 1;
        reference.ms.push_back(ms_since(start));
    }

    std::printf("minisign verification of %.1f MiB, %d runs each\n",
                static_cast<double>(data.size()) / (1024.0 * 1024.0), runs);
    for (const Series* series : {&in_memory, &read_verify, &new_buffer, &reference})
        series->print();
    for (const Series* series : {&in_memory, &read_verify, &new_buffer})
        std::printf("  ratio %-22s / minisign -V: %.2f\n", series->name,
                    series->median() / reference.median());
    return 0;
}
