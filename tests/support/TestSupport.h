#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace kestrel::test {

// This test program's private folder (holds the sandboxed HOME and XDG folders).
const std::string& sandbox();

// True when a missing real part a test needs (the virtual-device rig, nginx,
// FFmpeg, the keyring, Xvfb) must fail that test rather than skip it:
// KESTREL_REQUIRE_DEVICES=1, as CI sets. A developer's machine may lack them.
inline bool realPartsRequired()
{
    const char* value = std::getenv("KESTREL_REQUIRE_DEVICES");
    return value && std::strcmp(value, "1") == 0;
}

// Leaves the current test because a real part it needs cannot start: a skip,
// or under KESTREL_REQUIRE_DEVICES=1 a failure. Streams the reason:
//   KESTREL_MISSING_REAL_PART() << "nginx with the RTMP module is not installed";
#define KESTREL_MISSING_REAL_PART()                                                                             \
    return ::testing::internal::AssertHelper(                                                                   \
               ::kestrel::test::realPartsRequired() ? ::testing::TestPartResult::kFatalFailure                  \
                                                    : ::testing::TestPartResult::kSkip,                         \
               __FILE__, __LINE__,                                                                              \
               ::kestrel::test::realPartsRequired() ? "a real part this test needs cannot start "               \
                                                      "(KESTREL_REQUIRE_DEVICES=1 makes that a failure)"        \
                                                    : "") = ::testing::Message()

// A preferences file in the sandbox, `folder`/`name`.ini, removed if an earlier run left it.
inline QString freshPreferencesFile(const char* folder, const char* name)
{
    const auto path = QString::fromStdString(sandbox()) + "/" + folder + "/" + name + ".ini";
    QFile::remove(path);
    return path;
}

// Spins the Qt event loop until `done` holds or `timeoutMs` passes; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// One run of the built kestrel-cli; exitCode is -1 when it crashed or hung.
// The child inherits this test program's sandboxed HOME and XDG folders.
struct CliRun {
    int exitCode;
    QString out;
    QString err;
};

inline CliRun cli(const QStringList& args, int timeoutMs = 120000)
{
    QProcess process;
    process.start(QStringLiteral(KESTREL_BINARY_DIR "/src/cli/kestrel-cli"), args);
    process.waitForFinished(timeoutMs);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace kestrel::test
