// How long a page's notification takes to reach the desktop's notification
// server: notify_show in, Notify received. Runs against the suite's recording
// server on a private session bus (bench/run_notify_bench.sh sets both up and
// names the server's record file in VELMORIN_NOTIFY_RECORD).
//
// Three roads, so the shell's share of the time can be read off:
//   RawNotify      one GDBus Notify call of our own, nothing of the shell;
//   ServiceShow    NotifyService::notify_show on the calling thread (checks,
//                  push dedup, rate window, presenter, GtkNotificationServer);
//   DispatchShow   the page's road: the dispatcher reads the JSON arguments
//                  and hands the call to the worker pool, whose answer
//                  settles the reply.
//
// Every iteration reports its time to the reply; the server stamps the
// arrival of each Notify with CLOCK_MONOTONIC, the clock steady_clock reads,
// so the arrival latency is the server's stamp minus the start of the call.
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "config.h"
#include "notify.h"
#include "platform/app.h"
#include "platform/fake/fake_app.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/gtk_notifications.h"
#include "shell_state.h"

namespace velmorin {
namespace {

using Clock = std::chrono::steady_clock;

// Each reading is one second after the one before, so the rate window (20
// calls in 10 s) never refuses: the benchmark measures the road, not the limit.
class SteppingClock final : public platform::Clock {
public:
    std::chrono::steady_clock::time_point monotonic() const override {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(++m_seconds));
    }
    std::chrono::system_clock::time_point wall() const override {
        return std::chrono::system_clock::now();
    }

private:
    mutable std::atomic<std::int64_t> m_seconds{0};
};

// The real event loop and notification server; the ports notify_show never
// touches are the in-memory ones.
class BenchApp final : public platform::App {
public:
    BenchApp() : m_config(build_config()) {}

    const Config& config() const override { return m_config; }
    platform::EventLoop& loop() override { return m_loop; }
    platform::Windows& windows() override { return m_windows; }
    platform::Dialogs& dialogs() override { return m_dialogs; }
    platform::SystemHandler& system() override { return m_system; }
    const platform::Clock& clock() const override { return m_clock; }
    platform::NotificationServer& notifications() override { return m_server; }
    platform::Tray& tray() override { return m_tray; }
    platform::BadgeTarget& badge() override { return m_badge; }
    std::string_view os_name() const override { return "linux"; }
    std::string_view shell_version() const override { return "bench"; }
    std::optional<std::filesystem::path> local_data_dir() const override { return std::nullopt; }

private:
    Config m_config;
    gtk::GtkEventLoop m_loop;
    SteppingClock m_clock;
    gtk::GtkNotificationServer m_server{m_loop, m_config.product_name, m_config.identifier};
    fake::Journal m_journal;
    fake::FakeWindows m_windows{m_journal};
    fake::FakeDialogs m_dialogs{m_journal};
    fake::FakeSystemHandler m_system{m_journal};
    fake::FakeTray m_tray{m_journal};
    fake::FakeBadgeTarget m_badge{m_journal};
};

// The shell's pieces, built once for every benchmark of the run.
struct Shell {
    ShellState state;
    BenchApp app;
    NotifyService service{state};
    std::unique_ptr<Dispatcher> dispatcher;

    Shell() {
        CommandBodies bodies;
        add_notify_bodies(bodies, service);
        dispatcher = std::make_unique<Dispatcher>(std::move(bodies));
    }
};

Shell& shell() {
    static Shell instance;
    return instance;
}

// A reply the benchmark thread waits for; settled on a worker.
class WaitingReply final : public platform::Reply {
public:
    void resolve(std::string json) override { settle(true, std::move(json)); }
    void reject(std::string json) override { settle(false, std::move(json)); }

    // Whether it resolved; `text` gets the reply's JSON.
    bool wait(std::string& text) {
        std::unique_lock lock(m_lock);
        m_settled_cv.wait(lock, [&] { return m_settled; });
        text = m_text;
        return m_resolved;
    }

private:
    void settle(bool resolved, std::string json) {
        {
            std::lock_guard lock(m_lock);
            m_resolved = resolved;
            m_text = std::move(json);
            m_settled = true;
        }
        m_settled_cv.notify_one();
    }

    std::mutex m_lock;
    std::condition_variable m_settled_cv;
    bool m_settled = false;
    bool m_resolved = false;
    std::string m_text;
};

// When each call started, by the summary it sent.
struct Started {
    std::string summary;
    Clock::time_point at;
};

// Each call's start and round trip; the round trip is also the iteration's time.
struct Timings {
    std::vector<Started> calls;
    std::vector<double> round_trips_us;

    void add(benchmark::State& state, std::string summary, Clock::time_point start,
             Clock::time_point end) {
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        calls.push_back({std::move(summary), start});
        round_trips_us.push_back(seconds * 1e6);
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The server's arrival stamps, in seconds of CLOCK_MONOTONIC, by summary.
std::map<std::string, double> arrivals(const std::string& prefix) {
    std::map<std::string, double> found;
    const char* path = std::getenv("VELMORIN_NOTIFY_RECORD");
    if (!path) return found;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded() || record.value("method", "") != "Notify") continue;
        auto summary = record.value("summary", "");
        if (summary.rfind(prefix, 0) == 0) found[summary] = record.value("received", 0.0);
    }
    return found;
}

// p50 and p99 of the round trip and of the arrival at the server, in µs.
void report(benchmark::State& state, const std::string& prefix, const Timings& timings) {
    const auto& calls = timings.calls;
    state.counters["rt_p50_us"] = percentile(timings.round_trips_us, 0.50);
    state.counters["rt_p99_us"] = percentile(timings.round_trips_us, 0.99);
    const auto stamps = arrivals(prefix);
    std::vector<double> arrival_us;
    for (const auto& call : calls) {
        auto found = stamps.find(call.summary);
        if (found == stamps.end()) continue;
        const double started =
            std::chrono::duration<double>(call.at.time_since_epoch()).count();
        arrival_us.push_back((found->second - started) * 1e6);
    }
    if (arrival_us.size() != calls.size()) {
        state.SkipWithError("the server's record lacks some calls (is VELMORIN_NOTIFY_RECORD set?)");
        return;
    }
    state.counters["notify_p50_us"] = percentile(arrival_us, 0.50);
    state.counters["notify_p99_us"] = percentile(arrival_us, 0.99);
}

// A run-unique prefix, so the record's earlier runs never match.
std::string prefix_for(const char* road) {
    static std::atomic<int> run{0};
    return std::string(road) + " " + std::to_string(run++) + " ";
}

void BM_RawNotify(benchmark::State& state) {
    const auto& identifier = shell().app.config().identifier;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        state.SkipWithError(error ? error->message : "no session bus");
        g_clear_error(&error);
        return;
    }
    const auto prefix = prefix_for("raw");
    Timings timings;
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto summary = prefix + std::to_string(n++);
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(identifier.c_str()));
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
        const auto start = Clock::now();
        GVariant* answer = g_dbus_connection_call_sync(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify",
            g_variant_new("(susssasa{sv}i)", "Velmorin", 0u, "", summary.c_str(), "Hi",
                          &actions, &hints, -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        const auto end = Clock::now();
        if (!answer) {
            state.SkipWithError(error ? error->message : "Notify failed");
            g_clear_error(&error);
            break;
        }
        g_variant_unref(answer);
        timings.add(state, std::move(summary), start, end);
    }
    g_object_unref(bus);
    if (!state.error_occurred()) report(state, prefix, timings);
}

void BM_ServiceShow(benchmark::State& state) {
    auto& s = shell();
    const auto prefix = prefix_for("service");
    Timings timings;
    std::uint64_t n = 0;
    for (auto _ : state) {
        NotifyShowArgs args;
        args.id = "service." + std::to_string(n);
        args.title = prefix + std::to_string(n);
        args.body = "Hi <b>there</b> & co";
        args.tag = "bench";
        args.message = std::to_string(1'000'000'000ull + n);
        ++n;
        auto summary = args.title;
        const auto start = Clock::now();
        auto shown = s.service.notify_show(s.app, "main", std::move(args));
        const auto end = Clock::now();
        if (!shown.has_value()) {
            state.SkipWithError(shown.error().message.c_str());
            break;
        }
        timings.add(state, std::move(summary), start, end);
    }
    if (!state.error_occurred()) report(state, prefix, timings);
}

void BM_DispatchShow(benchmark::State& state) {
    auto& s = shell();
    const auto prefix = prefix_for("dispatch");
    Timings timings;
    std::uint64_t n = 0;
    for (auto _ : state) {
        auto summary = prefix + std::to_string(n);
        nlohmann::json args = {{"id", "dispatch." + std::to_string(n)},
                               {"title", summary},
                               {"body", "Hi <b>there</b> & co"},
                               {"tag", "bench"},
                               {"silent", false},
                               {"message", std::to_string(2'000'000'000ull + n)}};
        ++n;
        platform::Invocation call{"notify_show", args.dump(), "main", "http://127.0.0.1:5173"};
        auto reply = std::make_shared<WaitingReply>();
        std::string text;
        const auto start = Clock::now();
        s.dispatcher->dispatch(s.app, std::move(call), reply);
        const bool resolved = reply->wait(text);
        const auto end = Clock::now();
        if (!resolved) {
            state.SkipWithError(("notify_show rejected: " + text).c_str());
            break;
        }
        timings.add(state, std::move(summary), start, end);
    }
    if (!state.error_occurred()) report(state, prefix, timings);
}

// A fixed count: each call leaves a notification on the server, and the
// percentiles want the same number of samples on every run.
constexpr int kCalls = 2000;

BENCHMARK(BM_RawNotify)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kCalls);
BENCHMARK(BM_ServiceShow)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kCalls);
BENCHMARK(BM_DispatchShow)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kCalls);

}  // namespace
}  // namespace velmorin

BENCHMARK_MAIN();
