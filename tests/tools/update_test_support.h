// Helpers for the update tests: private temporary folders, running the real
// minisign and openssl commands, base64, and a local HTTP(S) server
// (update_server.py next to this file) started per test suite.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http_client.h"

namespace velmorin::testing_support {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed by the owner.
inline fs::path make_temp_dir(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::string base64(std::string_view data) {
    if (sodium_init() < 0) return {};
    std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()),
                      data.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

inline std::string unbase64(std::string_view text) {
    if (sodium_init() < 0) return {};
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(length);
    return out;
}

// Runs a program with its arguments (no shell), its standard streams on
// /dev/null; returns its exit code, or -1.
inline int run_program(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair made by the real minisign command.
struct MinisignKeyPair {
    fs::path public_file;
    fs::path secret_file;

    static std::optional<MinisignKeyPair> generate(const fs::path& dir, std::string_view name) {
        MinisignKeyPair pair{dir / (std::string(name) + ".pub"),
                             dir / (std::string(name) + ".key")};
        if (run_program({"minisign", "-G", "-W", "-p", pair.public_file.string(), "-s",
                         pair.secret_file.string()}) != 0)
            return std::nullopt;
        return pair;
    }

    // The configuration's form of the public key.
    std::string public_key_base64() const { return base64(read_text(public_file)); }

    enum class Format { Prehashed, Legacy };

    // The text of the signature file for `file`, or empty when signing failed.
    std::string sign(const fs::path& file, std::string_view trusted_comment,
                     Format format = Format::Prehashed) const {
        const fs::path out = file.string() + ".minisig";
        std::vector<std::string> argv = {
            "minisign", "-S",         "-s", secret_file.string(),        "-m", file.string(),
            "-x",       out.string(), "-t", std::string(trusted_comment)};
        if (format == Format::Legacy) argv.insert(argv.begin() + 2, "-l");
        if (run_program(argv) != 0) return {};
        return read_text(out);
    }
};

// A test certificate authority and server certificates made with openssl.
struct TestCertificates {
    fs::path ca_file;
    fs::path server_cert;  // issued by the CA for "localhost" only
    fs::path server_key;
    fs::path self_signed_cert;  // for "localhost", issued by nobody
    fs::path self_signed_key;

    static std::optional<TestCertificates> make(const fs::path& dir) {
        TestCertificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key", dir / "self.pem",
                           dir / "self.key"};
        const fs::path ca_key = dir / "ca.key";
        const fs::path csr = dir / "server.csr";
        const fs::path ext = dir / "server.ext";
        write_text(ext,
                   "subjectAltName=DNS:localhost\n"
                   "basicConstraints=critical,CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n");
        const std::vector<std::vector<std::string>> steps = {
            {"openssl",
             "req",
             "-x509",
             "-newkey",
             "ec",
             "-pkeyopt",
             "ec_paramgen_curve:prime256v1",
             "-nodes",
             "-keyout",
             ca_key.string(),
             "-out",
             c.ca_file.string(),
             "-days",
             "2",
             "-subj",
             "/CN=Velmorin Test Authority",
             "-addext",
             "basicConstraints=critical,CA:TRUE",
             "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", c.server_key.string(), "-out", csr.string(), "-subj",
             "/CN=localhost"},
            {"openssl", "x509", "-req", "-in", csr.string(), "-CA", c.ca_file.string(), "-CAkey",
             ca_key.string(), "-CAcreateserial", "-out", c.server_cert.string(), "-days", "2",
             "-extfile", ext.string()},
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", c.self_signed_key.string(), "-out", c.self_signed_cert.string(),
             "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"},
        };
        for (const auto& step : steps)
            if (run_program(step) != 0) return std::nullopt;
        return c;
    }
};

// tests/tools/update_server.py as a child process. Routes come from a JSON
// file that the server reads on every request, so a test rewrites it.
class TestServer {
public:
    TestServer() = default;
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer() { stop(); }

    // Empty cert: plain http.
    bool start(const fs::path& routes, const fs::path& request_log, const fs::path& cert = {},
               const fs::path& key = {}) {
        int out[2];
        if (::pipe(out) != 0) return false;
        const fs::path script = fs::path(__FILE__).parent_path() / "update_server.py";
        std::vector<std::string> argv = {"/usr/bin/python3", script.string(), "--routes",
                                         routes.string(),    "--log",         request_log.string()};
        if (!cert.empty()) {
            argv.insert(argv.end(), {"--cert", cert.string(), "--key", key.string()});
        }
        m_pid = ::fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The server writes "port N" once it listens.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.rfind("port ", 0) != 0) return false;
        m_port = std::stoi(line.substr(5));
        return true;
    }

    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    int port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// Canned answers by address, and a record of every request. Unknown
// addresses answer 404. Thread-safe: cycles run on threads of their own.
class FakeHttpClient final : public HttpClient {
public:
    Result<HttpResponse> get(const HttpRequest& request) override {
        if (before_answer) before_answer(request);
        std::lock_guard lock(m_lock);
        m_requests.push_back(request);
        if (const auto it = m_failures.find(request.url); it != m_failures.end())
            return make_error(it->second);
        if (const auto it = m_answers.find(request.url); it != m_answers.end()) return it->second;
        return HttpResponse{404, {}};
    }

    void answer(const std::string& url, long status, std::string_view body = {}) {
        std::lock_guard lock(m_lock);
        m_failures.erase(url);
        m_answers[url] = HttpResponse{status, bytes_of(body)};
    }

    void fail(const std::string& url, std::string error) {
        std::lock_guard lock(m_lock);
        m_answers.erase(url);
        m_failures[url] = std::move(error);
    }

    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

    // Runs before each answer, outside the lock (a test may block here).
    std::function<void(const HttpRequest&)> before_answer;

private:
    mutable std::mutex m_lock;
    std::map<std::string, HttpResponse> m_answers;
    std::map<std::string, std::string> m_failures;
    std::vector<HttpRequest> m_requests;
};

}  // namespace velmorin::testing_support
