/*
 * Table-driven tests for ReconnectPolicy. A failed load is remembered with its page, and a change
 * from offline to online hands that page back once for a reload. Each case replays its steps on a
 * fresh policy; only connectivity changes can answer a reload, and the answer must match the
 * step's reload.
 */
#include "reconnect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmorin {
namespace {

// One step of a session: what happened, and the reload it must cause, if any.
struct Step {
    // reload defaults to none, so most steps name only their kind.
    enum Kind { Fail, Succeed, Offline, Online } kind;
    std::optional<std::string> reload = std::nullopt;
};

struct Case {
    const char* name;
    Connectivity start;
    std::vector<Step> steps;
};

TEST(ReconnectPolicy, ReloadsOnceWhenTheNetworkReturnsAfterAFailure) {
    const std::string page = "https://chat.example/";
    // A change to online with no offline period in between never reloads. A reload is spent once,
    // a new failure arms the next return, and a successful load drops any pending one.
    const Case cases[] = {
        {"failure while offline, then online",
         Connectivity::Offline,
         {{Step::Fail}, {Step::Online, page}}},
        {"failure noticed before the drop",
         Connectivity::Online,
         {{Step::Fail}, {Step::Offline}, {Step::Online, page}}},
        {"online again and again reloads only at the first return",
         Connectivity::Offline,
         {{Step::Fail}, {Step::Online, page}, {Step::Online}, {Step::Online}}},
        {"a server failing while online is never retried",
         Connectivity::Online,
         {{Step::Fail}, {Step::Online}, {Step::Fail}, {Step::Online}}},
        {"the retry fails too: the next return tries again, once",
         Connectivity::Offline,
         {{Step::Fail}, {Step::Online, page}, {Step::Fail}, {Step::Online}, {Step::Offline},
          {Step::Online, page}, {Step::Offline}, {Step::Online}}},
        {"a page that loaded since is left alone",
         Connectivity::Offline,
         {{Step::Fail}, {Step::Succeed}, {Step::Online}}},
        {"no failure, no reload",
         Connectivity::Online,
         {{Step::Offline}, {Step::Online}}},
    };
    for (const auto& c : cases) {
        ReconnectPolicy policy(c.start);
        // The step index goes into the failure message, since one case checks many steps.
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            std::optional<std::string> reload;
            switch (step.kind) {
                case Step::Fail:
                    // The page given with the failure is the one a later return must hand back.
                    policy.load_failed(page);
                    break;
                case Step::Succeed:
                    policy.load_succeeded();
                    break;
                case Step::Offline:
                    reload = policy.connectivity_changed(Connectivity::Offline);
                    break;
                case Step::Online:
                    reload = policy.connectivity_changed(Connectivity::Online);
                    break;
            }
            EXPECT_EQ(reload, step.reload) << c.name << ", step " << i;
        }
    }
}

}  // namespace
}  // namespace velmorin
