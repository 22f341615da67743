#pragma once

#include "features/app/AppServices.h"

#include <QObject>

#include <memory>

class QQmlApplicationEngine;

namespace kestrel {

using AppServicesOptions = AppServices::Options;

class AnalyticsClient;
class Preferences;
class RootViewModel;

// The application entry: runs the start-up sequence once per process, on the
// main thread, and builds the window. Lives for the whole process.
class Kestrel_MultiCamApp : public QObject {
    Q_OBJECT
public:
    explicit Kestrel_MultiCamApp(Preferences& preferences, QObject* parent = nullptr);
    // `services` chooses the camera screen's devices (default: the machine's, else synthetic).
    Kestrel_MultiCamApp(Preferences& preferences, AppServicesOptions services, QObject* parent = nullptr);
    ~Kestrel_MultiCamApp() override;

    RootViewModel& rootModel();
    AppServices& services() { return *services_; }
    AnalyticsClient* analyticsClient() const { return analyticsClient_.get(); }

    // Loads the window into `engine`. False when the QML failed to load.
    bool loadWindow(QQmlApplicationEngine& engine);

private:
    void onApplicationStateChanged(Qt::ApplicationState state);

    Preferences& preferences_;
    std::unique_ptr<AppServices> services_;
    std::unique_ptr<AnalyticsClient> analyticsClient_;
};

} // namespace kestrel
