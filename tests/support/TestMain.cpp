// Test entry point: every test program runs in a sandbox of its own.
//
// Before Qt starts, HOME and the XDG folders point into a fresh temporary
// folder and QStandardPaths runs in test mode, so no test reads or writes the
// real user's settings, history or keyring. A QGuiApplication (offscreen)
// exists for the whole run and tests may spin its event loop.

#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {
std::string sandboxRoot;
}

namespace kestrel::test {
const std::string& sandbox() { return sandboxRoot; }
}

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/kestrel-test-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root) {
        std::perror("mkdtemp");
        return 1;
    }
    sandboxRoot = root;
    for (const char* sub : {"home", "config", "data", "cache", "runtime"})
        std::filesystem::create_directories(sandboxRoot + "/" + sub);
    std::filesystem::permissions(sandboxRoot + "/runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("HOME", (sandboxRoot + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (sandboxRoot + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (sandboxRoot + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (sandboxRoot + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (sandboxRoot + "/runtime").c_str(), 1);
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QStandardPaths::setTestModeEnabled(true);

    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrel"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrel"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(sandboxRoot, ignored);
    return result;
}
