// The Linux desktop backend: GTK 3 windows with WebKitGTK web views, the
// GLib main loop, GApplication's single instance and the freedesktop
// services over D-Bus.
#pragma once

#include <memory>

#include "platform/app.h"

namespace velmorin::gtk {

class GtkApp;

class GtkPlatform final : public platform::Platform {
public:
    GtkPlatform();
    ~GtkPlatform() override;

    platform::Extension single_instance(platform::SecondLaunchHandler on_second_launch) override;
    platform::Extension dialogs() override;
    platform::Extension updater(const UpdateSettings& settings) override;
    Result<platform::App*> build(const Config& config, AppBuilder& builder) override;
    int run(platform::App& app) override;

private:
    std::unique_ptr<GtkApp> m_app;
    platform::SecondLaunchHandler m_second_launch;
};

}  // namespace velmorin::gtk
