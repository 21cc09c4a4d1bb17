#include "platform/fake/fake_app.h"

#include <algorithm>
#include <cstdlib>

#include "app_builder.h"

namespace velmorin::fake {

using platform::WindowEventKind;

void Journal::add(std::string entry) {
    std::lock_guard lock(m_lock);
    m_entries.push_back(std::move(entry));
}

// Returns a copy taken under the lock, so a test can iterate it while worker tasks keep adding
// entries.
std::vector<std::string> Journal::entries() const {
    std::lock_guard lock(m_lock);
    return m_entries;
}

// substr clamps to the entry's length, so an entry shorter than the prefix is compared whole and
// fails; an empty prefix matches every entry.
std::vector<std::string> Journal::matching(std::string_view prefix) const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> out;
    for (const auto& e : m_entries)
        if (std::string_view(e).substr(0, prefix.size()) == prefix) out.push_back(e);
    return out;
}

void Journal::clear() {
    std::lock_guard lock(m_lock);
    m_entries.clear();
}

bool FakeEventLoop::post(platform::Task task) {
    std::lock_guard lock(m_lock);
    if (m_closed) return false;
    m_main.push_back(std::move(task));
    return true;
}

// Unlike post(), spawn() never refuses, even after close(); the task waits until the next drain().
void FakeEventLoop::spawn(platform::Task task) {
    std::lock_guard lock(m_lock);
    m_workers.push_back(std::move(task));
}

bool FakeEventLoop::request_exit(int code) {
    std::lock_guard lock(m_lock);
    if (m_closed) return false;
    // The first request wins; later ones still return true but keep the first code.
    // request_exit(3) then request_exit(0) leaves 3, and a first code of 0 counts as set because
    // the test is on the optional, not its value.
    if (!m_exit_code) m_exit_code = code;
    return true;
}

// The task is moved out under the lock and run after the lock is released, so it can post or spawn
// without deadlocking on m_lock.
bool FakeEventLoop::run_one() {
    platform::Task task;
    {
        std::lock_guard lock(m_lock);
        if (m_main.empty()) return false;
        task = std::move(m_main.front());
        m_main.pop_front();
    }
    task();
    return true;
}

// Each pass re-reads both queues and prefers workers, so a worker spawned by a main task runs
// before the next main task. Tasks queued during the drain are run too, and an exit request does
// not stop it.
void FakeEventLoop::drain() {
    for (;;) {
        platform::Task task;
        {
            std::lock_guard lock(m_lock);
            if (!m_workers.empty()) {
                task = std::move(m_workers.front());
                m_workers.pop_front();
            } else if (!m_main.empty()) {
                task = std::move(m_main.front());
                m_main.pop_front();
            } else {
                return;
            }
        }
        task();
    }
}

std::size_t FakeEventLoop::pending() const {
    std::lock_guard lock(m_lock);
    return m_main.size() + m_workers.size();
}

std::optional<int> FakeEventLoop::exit_code() const {
    std::lock_guard lock(m_lock);
    return m_exit_code;
}

std::chrono::steady_clock::time_point FakeClock::monotonic() const {
    std::lock_guard lock(m_lock);
    return m_monotonic;
}

std::chrono::system_clock::time_point FakeClock::wall() const {
    std::lock_guard lock(m_lock);
    return m_wall;
}

// Moves both clocks together; the wall clock gets the step truncated to its own tick. set_wall()
// moves only the wall clock.
void FakeClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(m_lock);
    m_monotonic += by;
    m_wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
}

void FakeClock::set_wall(std::chrono::system_clock::time_point when) {
    std::lock_guard lock(m_lock);
    m_wall = when;
}

Result<void> FakeWebView::set_visible(bool value) {
    m_journal.add("webview " + m_label + (value ? " show" : " hide"));
    visible = value;
    return ok();
}

Result<void> FakeWebView::eval(std::string_view script) {
    m_journal.add("webview " + m_label + " eval " + std::string(script));
    evaluated.emplace_back(script);
    return ok();
}

Result<void> FakeWebView::navigate(std::string_view url) {
    m_journal.add("webview " + m_label + " navigate " + std::string(url));
    current_url = url;
    return ok();
}

// Reading the address neither journals nor changes state; it fails only while fail_url is set.
Result<std::string> FakeWebView::url() const {
    if (fail_url) return make_error("web view has no address");
    return current_url;
}

// props is declared before title, visible and focused, so these initializers read the moved-in
// spec; reordering the members would make them read a moved-from or empty spec.
FakeWindow::FakeWindow(Journal& journal, platform::WindowSpec s, FakeWindows& owner)
    : props(std::move(s)),
      title(props.title),
      visible(props.visible),
      focused(props.focus),
      m_journal(journal),
      m_owner(owner),
      m_web_view(journal, props.label) {
    // The web view starts at the spec's URL, and FakeWebView::navigate() replaces it afterwards.
    m_web_view.current_url = props.url;
}

Result<void> FakeWindow::show() {
    m_journal.add("window " + props.label + " show");
    visible = true;
    return ok();
}

Result<void> FakeWindow::hide() {
    m_journal.add("window " + props.label + " hide");
    visible = false;
    return ok();
}

Result<void> FakeWindow::unminimize() {
    m_journal.add("window " + props.label + " unminimize");
    minimized = false;
    return ok();
}

Result<void> FakeWindow::set_focus() {
    m_journal.add("window " + props.label + " focus");
    focused = true;
    return ok();
}

// fail_queries affects only these state queries; show, hide and the other actions still succeed
// and journal.
Result<bool> FakeWindow::is_minimized() const {
    if (fail_queries) return make_error("window is gone");
    return minimized;
}

Result<bool> FakeWindow::is_visible() const {
    if (fail_queries) return make_error("window is gone");
    return visible;
}

Result<bool> FakeWindow::is_focused() const {
    if (fail_queries) return make_error("window is gone");
    return focused;
}

Result<double> FakeWindow::scale_factor() const {
    if (fail_queries) return make_error("window is gone");
    return scale;
}

Result<void> FakeWindow::set_title(std::string_view text) {
    m_journal.add("window " + props.label + " title " + std::string(text));
    title = text;
    return ok();
}

Result<void> FakeWindow::request_attention() {
    m_journal.add("window " + props.label + " attention");
    return ok();
}

// A second destroy() succeeds silently without a second journal line. forget() drops the window
// from its owner, so get() then returns null and the label may be created again.
Result<void> FakeWindow::destroy() {
    if (destroyed) return ok();
    m_journal.add("window " + props.label + " destroy");
    destroyed = true;
    m_owner.forget(props.label);
    return ok();
}

void FakeWindow::add_listener(std::function<void(platform::WindowEvent&)> listener) {
    m_listeners.push_back(std::move(listener));
}

// Every listener gets the same event object in registration order, so a listener that sets
// close_prevented is seen by the later ones and by fire_window_event.
void FakeWindow::notify_listeners(platform::WindowEvent& event) {
    for (auto& listener : m_listeners) listener(event);
}

std::shared_ptr<platform::Window> FakeWindows::get(std::string_view label) {
    return fake(label);
}

std::shared_ptr<FakeWindow> FakeWindows::fake(std::string_view label) {
    for (auto& w : m_windows)
        if (w->label() == label) return w;
    return nullptr;
}

std::vector<std::string> FakeWindows::labels() const {
    std::vector<std::string> out;
    for (const auto& w : m_windows) out.push_back(w->label());
    return out;
}

// Checks run in this order: the one-shot fail_next_create text is consumed first, then a duplicate
// label, then a missing opener. No failure adds a journal line. Creating "main" twice yields "a
// window labelled main exists".
Result<std::shared_ptr<platform::Window>> FakeWindows::create(platform::WindowSpec props) {
    if (fail_next_create) {
        auto text = std::move(*fail_next_create);
        fail_next_create.reset();
        return make_error(text);
    }
    if (fake(props.label)) return make_error("a window labelled " + props.label + " exists");
    if (props.related_to && !fake(*props.related_to)) return make_error("the opener is gone");
    m_journal.add("window " + props.label + " create " + props.url);
    auto window = std::make_shared<FakeWindow>(m_journal, std::move(props), *this);
    m_windows.push_back(window);
    return std::shared_ptr<platform::Window>(window);
}

void FakeWindows::forget(const std::string& label) {
    std::erase_if(m_windows, [&](const auto& w) { return w->label() == label; });
}

// The dialog is answered on the calling thread, and that thread's id is recorded for
// asking_threads(). Queued answers are used first in, first out.
platform::DialogAnswer FakeDialogs::ask(const platform::DialogSpec& props) {
    std::lock_guard lock(m_lock);
    m_journal.add("dialog " + props.title);
    asked.push_back(props);
    m_threads.push_back(std::this_thread::get_id());
    if (answers.empty()) return platform::DialogAnswer::Accepted;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
}

std::vector<std::thread::id> FakeDialogs::asking_threads() const {
    std::lock_guard lock(m_lock);
    return m_threads;
}

Result<void> FakeSystemHandler::open(std::string_view address) {
    m_journal.add("open " + std::string(address));
    opened.emplace_back(address);
    return ok();
}

// fail_show is checked before anything is recorded. A nonzero replaces_id is reused without
// advancing the counter: new→1, replacing 1→1, new→2.
Result<std::uint32_t> FakeNotificationServer::show(const platform::DesktopNotification& n) {
    std::lock_guard lock(m_lock);
    if (fail_show) return make_error(*fail_show);
    std::uint32_t id = n.replaces_id ? n.replaces_id : m_next_id++;
    m_shown.push_back({id, n});
    m_journal.add("notify " + std::to_string(id) + " " + n.summary);
    return id;
}

// Records any id, whether or not it was ever shown.
void FakeNotificationServer::close(std::uint32_t id) {
    std::lock_guard lock(m_lock);
    m_closed.push_back(id);
    m_journal.add("notify-close " + std::to_string(id));
}

bool FakeNotificationServer::available() {
    std::lock_guard lock(m_lock);
    return is_available;
}

std::vector<FakeNotificationServer::Shown> FakeNotificationServer::shown() const {
    std::lock_guard lock(m_lock);
    return m_shown;
}

std::vector<std::uint32_t> FakeNotificationServer::closed() const {
    std::lock_guard lock(m_lock);
    return m_closed;
}

// Creating an existing id overwrites its spec. The journal line for a tooltip carries the text but
// not the icon id.
Result<void> FakeTray::create(const platform::TraySpec& props) {
    if (fail_create) return make_error(*fail_create);
    m_journal.add("tray create " + props.id);
    icons[props.id] = props;
    return ok();
}

bool FakeTray::exists(const std::string& id) const {
    return icons.contains(id);
}

Result<void> FakeTray::set_tooltip(const std::string& id, const std::string& text) {
    auto it = icons.find(id);
    if (it == icons.end()) return make_error("no tray icon " + id);
    m_journal.add("tray tooltip " + text);
    it->second.tooltip = text;
    return ok();
}

// A size of 0 clears the stored overlay; the journal records the size either way.
Result<void> FakeBadgeTarget::set_overlay(const platform::RgbaImage& image) {
    m_journal.add("badge overlay " + std::to_string(image.size));
    if (image.size == 0)
        overlay.reset();
    else
        overlay = image;
    return ok();
}

Result<void> FakeBadgeTarget::set_count(std::uint32_t value) {
    m_journal.add("badge count " + std::to_string(value));
    count = value;
    return ok();
}

FakeApp::FakeApp(const Config& config) : m_config(config) {}

// Every call is counted but only the first sets the outcome: resolve("1") then reject("x") leaves
// "ok:1" with settle_count() 2.
void RecordingReply::resolve(std::string json) {
    std::lock_guard lock(m_lock);
    if (m_settled++ == 0) m_outcome = "ok:" + json;
}

void RecordingReply::reject(std::string json) {
    std::lock_guard lock(m_lock);
    if (m_settled++ == 0) m_outcome = "err:" + json;
}

bool RecordingReply::settled() const {
    std::lock_guard lock(m_lock);
    return m_settled > 0;
}

std::string RecordingReply::outcome() const {
    std::lock_guard lock(m_lock);
    return m_outcome;
}

int RecordingReply::settle_count() const {
    std::lock_guard lock(m_lock);
    return m_settled;
}

// The handler is kept for second_launch(). The setup step logs itself before it may end the
// process with code 0.
platform::Extension FakePlatform::single_instance(platform::SecondLaunchHandler on_second_launch) {
    m_second_launch = std::move(on_second_launch);
    platform::Extension e;
    e.name = "single-instance";
    e.setup = [this](platform::App&) -> Result<void> {
        setup_log.push_back("single-instance");
        // The real facility hands the arguments to the running process; here
        // only the ending matters.
        if (another_instance) std::exit(0);
        return ok();
    };
    return e;
}

platform::Extension FakePlatform::dialogs() {
    platform::Extension e;
    e.name = "dialogs";
    e.setup = [this](platform::App&) -> Result<void> {
        setup_log.push_back("dialogs");
        return ok();
    };
    return e;
}

platform::Extension FakePlatform::updater(const UpdateSettings&) {
    platform::Extension e;
    e.name = "updater";
    e.setup = [this](platform::App&) -> Result<void> {
        setup_log.push_back("updater");
        return ok();
    };
    return e;
}

// fail_build is checked before any app exists. m_app and m_builder are set before the builder's
// setup steps run, and an error from those steps becomes build()'s result.
Result<platform::App*> FakePlatform::build(const Config& config, AppBuilder& builder) {
    if (fail_build) return make_error(*fail_build);
    m_app = std::make_unique<FakeApp>(config);
    m_builder = &builder;
    RETURN_IF_ERROR(builder.setup(*m_app));
    return static_cast<platform::App*>(m_app.get());
}

// Ready comes first, then whole drains until an exit code exists or no task waits; an idle loop
// without a code returns -1. The loop is closed only after the exit event, so tasks posted by exit
// hooks are queued but never run.
int FakePlatform::run(platform::App& app) {
    m_builder->ready(app);
    auto& loop = m_app->event_loop;
    while (!loop.exit_code() && loop.pending() > 0) loop.drain();
    if (!loop.exit_code()) return -1;
    platform::RunEvent exit;
    exit.kind = platform::RunEventKind::Exit;
    exit.exit_code = *loop.exit_code();
    m_builder->deliver(app, exit);
    loop.close();
    return exit.exit_code;
}

// Listeners see the event first, then the run-event hooks get the same WindowEvent, so changes
// made by either are visible in close_prevented. For an unknown label only the hooks are reached.
void FakePlatform::fire_window_event(const std::string& label, WindowEventKind kind,
                                     bool* close_prevented) {
    platform::RunEvent event;
    event.kind = platform::RunEventKind::Window;
    event.window.kind = kind;
    event.window.label = label;
    if (auto w = m_app->fake_windows.fake(label)) w->notify_listeners(event.window);
    m_builder->deliver(*m_app, event);
    if (close_prevented) *close_prevented = event.window.close_prevented;
}

// Does nothing unless single_instance() stored a handler.
void FakePlatform::second_launch(std::vector<std::string> args, std::string cwd) {
    if (m_second_launch) m_second_launch(*m_app, std::move(args), std::move(cwd));
}

void FakePlatform::menu_click(std::string_view item_id) {
    m_builder->menu_event(*m_app, item_id);
}

// The arguments travel as the JSON-text form of the payload. The reply is returned because a
// command may settle it later, for example from a worker task run by a drain.
std::shared_ptr<RecordingReply> FakePlatform::invoke(std::string command, std::string args_json,
                                                     std::string label, std::string origin) {
    auto reply = std::make_shared<RecordingReply>();
    platform::Invocation call;
    call.command = std::move(command);
    call.payload = std::move(args_json);
    call.label = std::move(label);
    call.origin = std::move(origin);
    m_builder->dispatch(*m_app, std::move(call), reply);
    return reply;
}

}  // namespace velmorin::fake
