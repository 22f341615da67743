/*
 * Checks how stored values and registered defaults combine: a stored value wins, then the default,
 * then false for a bool or nothing for a string. Values have to survive a reopened file, and
 * writes have to be announced.
 */
#include "platform/Preferences.h"
#include "support/TestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kestrel;

TEST(Preferences, LaunchDefaultsReadAsRegistered)
{
    Preferences prefs(test::freshPreferencesFile("prefs", "defaults"));
    prefs.registerDefaults(prefs::launchDefaults());
    const std::pair<const char*, bool> expected[] = {
        {"autoSaveToPhotos", false}, {"noiseCancellationEnabled", false}, {"mirrorFrontCamera", true},
        {"cameraSoundEnabled", true}, {"hapticsEnabled", true},
        // keys without a registered default read false
        {"didOnboard", false}, {"no.such.key", false},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(prefs.boolValue(key), value) << key;
    // Neither stored nor registered, so the optional is empty rather than holding an empty string.
    EXPECT_FALSE(prefs.stringValue(prefs::languageSelection).has_value());
}

TEST(Preferences, StoredValueSurvivesRegistrationAndRestart)
{
    const auto file = test::freshPreferencesFile("prefs", "survive");
    {
        Preferences prefs(file);
        prefs.registerDefaults(prefs::launchDefaults());
        // Stored against its default of true, so a lost write or a default that overwrites it
        // shows up as true.
        prefs.setBool(prefs::mirrorFrontCamera, false);
        prefs.setBool(prefs::autoSaveToPhotos, true);
        prefs.setString(prefs::languageSelection, "de");
        prefs.registerDefaults(prefs::launchDefaults()); // a second launch in the same process
        EXPECT_FALSE(prefs.boolValue(prefs::mirrorFrontCamera));
    }
    // The first object is gone by now, so these values can only come from the file.
    Preferences reopened(file); // the next launch
    reopened.registerDefaults(prefs::launchDefaults());
    EXPECT_FALSE(reopened.boolValue(prefs::mirrorFrontCamera));
    EXPECT_TRUE(reopened.boolValue(prefs::autoSaveToPhotos));
    // Never written, so this still comes from the registered defaults.
    EXPECT_TRUE(reopened.boolValue(prefs::cameraSoundEnabled));
    EXPECT_EQ(reopened.stringValue(prefs::languageSelection).value_or(""), "de");

    reopened.remove(prefs::mirrorFrontCamera);
    EXPECT_TRUE(reopened.boolValue(prefs::mirrorFrontCamera)) << "removing a key falls back to its default";
}

TEST(Preferences, WritesAnnounceTheKey)
{
    Preferences prefs(test::freshPreferencesFile("prefs", "signal"));
    QSignalSpy spy(&prefs, &Preferences::changed);
    prefs.setBool(prefs::didOnboard, true);
    // Stops here on a missing signal, before at(0) would index an empty list.
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QString(prefs::didOnboard));
}
