// Core micro-benchmarks, each next to a peer that does the least the same job
// needs, so bench/gbench_ratios.py can print our time as a multiple of it:
//
//   ArgRead/<command>   read_arguments (src/commands.h): the dispatcher's own
//                       reading of one call's JSON text, with its checks and
//                       error texts on hand;
//   JsonGet/<command>   peer: nlohmann::json::parse and a typed get of the same
//                       members, no checks beyond the library's own;
//   Title/<case>        badge_count_from_title (src/badge.h): the unread count
//                       at the head of the document title;
//   TitleScanf/<case>   peer: sscanf("(%9u)%c"), ASCII white space only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "badge.h"
#include "commands.h"

namespace {

using velmorin::ArgReader;

// The calls as the page sends them.
const std::string kPing = R"({"nonce":"8f14e45fceea167a"})";
const std::string kNotifyShow =
    R"({"id":"room:2.41","title":"Maria Sokolova","body":"New icon set is up for review.)"
    R"( Have a look before the call, please.","tag":"room:2","silent":false,"message":"1041"})";
const std::string kBadge = R"({"title":"(3) Design team — Velmorin","count":null})";

std::string zones_payload() {
    nlohmann::json zones = nlohmann::json::array();
    for (int i = 0; i < 8; ++i) zones.push_back({i * 40.0, 0.0, 36.0, 32.0, 1.5});
    return nlohmann::json{{"zones", zones}}.dump();
}
const std::string kZones = zones_payload();

void read_with(benchmark::State& state, const char* command, const std::string& text) {
    const ArgReader::Payload payload = text;
    for (auto _ : state) {
        auto read = velmorin::read_arguments(command, payload);
        if (!read.has_value()) {
            state.SkipWithError(read.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ArgRead_ping(benchmark::State& state) { read_with(state, "ping", kPing); }
void BM_ArgRead_notify_show(benchmark::State& state) {
    read_with(state, "notify_show", kNotifyShow);
}
void BM_ArgRead_notify_badge(benchmark::State& state) {
    read_with(state, "notify_badge", kBadge);
}
void BM_ArgRead_titlebar_zones(benchmark::State& state) {
    read_with(state, "titlebar_zones", kZones);
}

// The peers: parse, then take each member with its type and nothing more.
void BM_JsonGet_ping(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(kPing);
        auto nonce = value.at("nonce").get<std::string>();
        benchmark::DoNotOptimize(nonce);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPing.size()));
}

void BM_JsonGet_notify_show(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(kNotifyShow);
        velmorin::NotifyShowArgs args;
        args.id = value.at("id").get<std::string>();
        args.title = value.at("title").get<std::string>();
        args.body = value.at("body").get<std::string>();
        if (auto tag = value.find("tag"); tag != value.end() && !tag->is_null())
            args.tag = tag->get<std::string>();
        args.silent = value.at("silent").get<bool>();
        if (auto message = value.find("message"); message != value.end() && !message->is_null())
            args.message = message->get<std::string>();
        benchmark::DoNotOptimize(args);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kNotifyShow.size()));
}

void BM_JsonGet_notify_badge(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(kBadge);
        std::optional<std::string> title;
        std::optional<std::uint64_t> count;
        if (auto t = value.find("title"); t != value.end() && !t->is_null())
            title = t->get<std::string>();
        if (auto c = value.find("count"); c != value.end() && !c->is_null())
            count = c->get<std::uint64_t>();
        benchmark::DoNotOptimize(title);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBadge.size()));
}

void BM_JsonGet_titlebar_zones(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(kZones);
        std::vector<std::array<double, 5>> zones;
        for (const auto& zone : value.at("zones")) {
            std::array<double, 5> z{};
            for (std::size_t i = 0; i < 5; ++i) z[i] = zone.at(i).get<double>();
            zones.push_back(z);
        }
        benchmark::DoNotOptimize(zones);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kZones.size()));
}

BENCHMARK(BM_ArgRead_ping);
BENCHMARK(BM_JsonGet_ping);
BENCHMARK(BM_ArgRead_notify_show);
BENCHMARK(BM_JsonGet_notify_show);
BENCHMARK(BM_ArgRead_notify_badge);
BENCHMARK(BM_JsonGet_notify_badge);
BENCHMARK(BM_ArgRead_titlebar_zones);
BENCHMARK(BM_JsonGet_titlebar_zones);

// Titles as the page sets them: a count, none, a count too long for the
// badge, and a long title without a count.
const char* const kTitles[] = {
    "(3) Design team — Velmorin",
    "Velmorin",
    "(12345) Support — Velmorin",
    "Anna Petrova: Hi! Did you get a chance to look at the release notes? — Velmorin",
};
const char* const kTitleNames[] = {"count", "none", "large", "long"};

void BM_Title(benchmark::State& state) {
    const std::string_view title = kTitles[state.range(0)];
    state.SetLabel(kTitleNames[state.range(0)]);
    for (auto _ : state) {
        auto count = velmorin::badge_count_from_title(title);
        benchmark::DoNotOptimize(count);
    }
}

// The C library's way to the same number: "(", up to nine digits, ")" and one
// ASCII white-space character.
std::uint32_t scanf_count(const char* title) {
    unsigned value = 0;
    char after = 0;
    int used = 0;
    if (std::sscanf(title, "(%9u)%c%n", &value, &after, &used) != 2) return 0;
    if (after != ' ' && after != '\t' && after != '\n') return 0;
    return value > 9999 ? 9999 : value;
}

void BM_TitleScanf(benchmark::State& state) {
    const char* title = kTitles[state.range(0)];
    state.SetLabel(kTitleNames[state.range(0)]);
    for (auto _ : state) {
        auto count = scanf_count(title);
        benchmark::DoNotOptimize(count);
    }
}

BENCHMARK(BM_Title)->DenseRange(0, 3);
BENCHMARK(BM_TitleScanf)->DenseRange(0, 3);

}  // namespace

BENCHMARK_MAIN();
