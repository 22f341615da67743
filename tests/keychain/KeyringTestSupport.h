#pragma once

#include "platform/Log.h"
#include "platform/secrets/SecretServiceStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

// The keychain service the tests write under, apart from the application's own.
inline const QString kTestService = QStringLiteral(KESTREL_APP_ID ".tests");

// Why the desktop keyring must not be used here, or nothing when it may. Tests
// touch a real keyring only inside scripts/with-session-bus, whose private D-Bus
// session runs a throwaway gnome-keyring: never the user's own keyring.
inline std::optional<std::string> realKeyringUnusable()
{
    if (!std::getenv("KESTREL_KEYRING_HOME"))
        return "no private keyring session: run inside scripts/with-session-bus (as scripts/test does) "
               "to test against a real Secret Service";
    QString why;
    if (!secrets::SecretServiceStore::isReachable(&why))
        return "no Secret Service reachable in the private session: " + why.toStdString();
    return std::nullopt;
}

// Captures every log line of a test and fails the test when any of them holds
// one of the secrets it used.
class SecretsStayOutOfLogs : public ::testing::Test {
protected:
    void SetUp() override { log::captureForTests(true); }
    void TearDown() override
    {
        const auto lines = log::takeCaptured();
        log::captureForTests(false);
        for (const auto& secret : secretsUsed_) {
            for (const auto& line : lines)
                EXPECT_EQ(line.find(secret), std::string::npos) << "a secret reached the log: " << line;
        }
    }
    // Registers a secret (its distinctive core, trimmed) that no log line may hold.
    QString secret(const QString& value)
    {
        if (!value.trimmed().isEmpty())
            secretsUsed_.push_back(value.trimmed().toStdString());
        return value;
    }
    std::vector<std::string> secretsUsed_;
};

} // namespace kestrel::test
