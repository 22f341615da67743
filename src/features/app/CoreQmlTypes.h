#pragma once

// Makes the core services' types known to QML by name, so screens can use
// their properties, enums and invokables with type checking. The services
// themselves stay free of QML: they are registered here, from the layer that
// hands them to the screens.

#ifndef Q_MOC_RUN
#include "core/services/HistoryStore.h"
#include "core/services/LanguageManager.h"
#include "core/services/NetworkMonitor.h"
#include "core/streaming/LivePlatformStore.h"
#include "features/camera/CameraStore.h"
#include "features/root/RootViewModel.h"
#endif

#include <QObject>
#include <QtQml/qqml.h>

namespace kestrel::qmltypes {

struct LanguageManagerForeign {
    Q_GADGET
    QML_FOREIGN(kestrel::LanguageManager)
    QML_NAMED_ELEMENT(LanguageManager)
    QML_UNCREATABLE("Provided by AppServices.languageManager")
};

struct NetworkMonitorForeign {
    Q_GADGET
    QML_FOREIGN(kestrel::NetworkMonitor)
    QML_NAMED_ELEMENT(NetworkMonitor)
    QML_UNCREATABLE("Provided by AppServices.networkMonitor")
};

struct HistoryStoreForeign {
    Q_GADGET
    QML_FOREIGN(kestrel::HistoryStore)
    QML_NAMED_ELEMENT(HistoryStore)
    QML_UNCREATABLE("Provided by AppServices.historyStore")
};

struct LivePlatformStoreForeign {
    Q_GADGET
    QML_FOREIGN(kestrel::LivePlatformStore)
    QML_NAMED_ELEMENT(LivePlatformStore)
    QML_UNCREATABLE("Provided by AppServices.livePlatformStore")
};

struct RootViewModelForeign {
    Q_GADGET
    QML_FOREIGN(kestrel::RootViewModel)
    QML_NAMED_ELEMENT(RootViewModel)
    QML_UNCREATABLE("Provided by AppServices.root")
};

struct CameraStoreForeign {
    Q_GADGET
    QML_FOREIGN(kestrel::CameraStore)
    QML_NAMED_ELEMENT(CameraStore)
    QML_UNCREATABLE("Made by AppServices.createCameraStore")
};

} // namespace kestrel::qmltypes
