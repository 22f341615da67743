// Test entry point: every test program runs in a sandbox of its own.
//
// Before Qt starts, HOME and the XDG folders point into a fresh temporary
// folder and QStandardPaths runs in test mode, so no test reads or writes the
// real user's settings, history or keyring. A QGuiApplication (offscreen)
// exists for the whole run and tests may spin its event loop.
//
// With KESTREL_SKIP_LOG set, every skipped case appends a line "name<TAB>reason"
// to that file, so the test script can list the cases skipped inside a test
// program (ctest counts such a program as passed) and check them against the
// allowed skips.

#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {
std::string sandboxRoot;

class SkipLog : public ::testing::EmptyTestEventListener {
public:
    explicit SkipLog(std::string path) : path_(std::move(path)) {}

    void OnTestPartResult(const ::testing::TestPartResult& result) override
    {
        if (result.skipped())
            reason_ = result.message();
    }
    void OnTestStart(const ::testing::TestInfo&) override { reason_.clear(); }
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        if (!info.result()->Skipped())
            return;
        std::string reason = reason_.empty() ? "no reason given" : reason_;
        for (char& c : reason) {
            if (c == '\n' || c == '\t')
                c = ' ';
        }
        // One write per line, appended: the cases of parallel test programs may share the file.
        const std::string line = std::string(info.test_suite_name()) + "." + info.name() + "\t" + reason + "\n";
        if (FILE* file = std::fopen(path_.c_str(), "a")) {
            std::setvbuf(file, nullptr, _IOFBF, line.size() + 1);
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        }
    }

private:
    std::string path_;
    std::string reason_;
};
} // namespace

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
    if (const char* skipLog = getenv("KESTREL_SKIP_LOG"); skipLog && *skipLog)
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipLog(skipLog));
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(sandboxRoot, ignored);
    return result;
}
