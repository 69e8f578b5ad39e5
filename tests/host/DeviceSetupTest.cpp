/*
 * Calls PrepareDevice on device folders built in a temporary folder and checks what it installs
 * and what it refuses. An Android package is a zip file that is installed as the file at dataPath;
 * an iPhone package is a folder whose content lands in the data folder. A refusal must be a
 * UsageError whose text gives the reason, and some checks look at what it leaves on disk.
 */
#include "host/Console.h"
#include "host/DeviceSetup.h"

#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"
#include "support/TestZip.h"

#include <gtest/gtest.h>

using EngineHost::Platform;
using PreUpdateHost::DeviceOptions;
using PreUpdateHost::PrepareDevice;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

namespace {

TEST(DeviceSetupTest, InstallsThePackageWhereTheProfileLooksForIt)
{
    TestSupport::TempDir folder;
    TestSupport::WriteZip(folder / "app.apk", {{"assets/gcode.xml", "<config/>"}});
    WriteFile(folder / "ios-data" / "packaged" / "gcode.xml", "<config/>");

    DeviceOptions android{Platform::Android, folder / "phone", folder / "app.apk", "a.b.c", "2.0", {}};
    const auto phone = PrepareDevice(android);
    // On Android dataPath is the installed package file itself, so its bytes must equal those of
    // app.apk.
    EXPECT_EQ(ReadFile(phone.dataPath), ReadFile(folder / "app.apk"));
    EXPECT_EQ(phone.identifier, "a.b.c");
    EXPECT_EQ(phone.version, "2.0");
    EXPECT_TRUE(std::filesystem::is_directory(phone.writableFolder));
    // A second launch without --package uses what is installed.
    android.package.reset();
    EXPECT_EQ(PrepareDevice(android).dataPath, phone.dataPath);

    // This file is in the data folder before the install; its absence afterwards shows that old
    // content is replaced, not merged with the new.
    WriteFile(folder / "iphone" / "Data" / "stale.txt", "left by an earlier install");
    const auto iphone = PrepareDevice({Platform::IPhone, folder / "iphone", folder / "ios-data", {}, {}, {}});
    EXPECT_EQ(ReadFile(iphone.packagedFolder + "/gcode.xml"), "<config/>");
    EXPECT_FALSE(std::filesystem::exists(iphone.dataPath + "/stale.txt"));
}

TEST(DeviceSetupTest, RefusesWhatCannotBeADeviceOrAPackage)
{
    TestSupport::TempDir folder;
    WriteFile(folder / "a-file", "x");
    WriteFile(folder / "app.apk", "package");
    TestSupport::WriteZip(folder / "good.apk", {{"assets/gcode.xml", "<config/>"}});
    // This base.apk counts as already installed: the zip check must also apply when no new package
    // is given.
    WriteFile(folder / "broken-phone" / "base.apk", "not a zip either");
    std::filesystem::create_directories(folder / "a-folder");
    WriteFile(folder / "iphone" / "Data" / "packaged" / "gcode.xml", "<config/>");
    struct Case {
        DeviceOptions options;
        std::string message;
    };
    // The cases run in order on one folder tree. "no app package installed" needs a phone folder
    // without base.apk, so a case that installs one there must not come before it.
    const std::vector<Case> cases{
        {{Platform::Android, folder / "a-file", folder / "app.apk", {}, {}, {}},
            "cannot use it as the device's folder"},
        {{Platform::Android, folder / "phone", {}, {}, {}, {}}, "no app package installed"},
        {{Platform::Android, folder / "phone", folder / "missing.apk", {}, {}, {}}, "missing.apk: not a file"},
        {{Platform::Android, folder / "phone", folder / "a-folder", {}, {}, {}}, "a-folder: not a file"},
        {{Platform::Android, folder / "phone", folder / "app.apk", {}, {}, {}},
            "app.apk: not an Android package (a zip archive)"},
        {{Platform::Android, folder / "broken-phone", {}, {}, {}, {}}, "broken-phone/base.apk: not an Android package"},
        {{Platform::IPhone, folder / "other-iphone", {}, {}, {}, {}}, "no app data installed"},
        {{Platform::IPhone, folder / "iphone", folder / "app.apk", {}, {}, {}}, "app.apk: not a folder"},
        {{Platform::IPhone, folder / "iphone", folder / "iphone" / "Data" / "packaged", {}, {}, {}},
            "lies inside the device's data folder"},
    };
    for (const auto& c : cases) {
        try {
            PrepareDevice(c.options);
            // Reached when PrepareDevice returns normally, so a missing refusal fails the test. An
            // exception of another type is not caught below and fails it too.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const PreUpdateHost::UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    // The last case names a package inside Data, the folder an install replaces, so the refusal
    // has to come before anything is removed.
    EXPECT_EQ(ReadFile(folder / "iphone" / "Data" / "packaged" / "gcode.xml"), "<config/>")
        << "a refused install removes nothing";
    EXPECT_FALSE(std::filesystem::exists(folder / "phone" / "base.apk"))
        << "a package that is not a zip is not installed";
}

TEST(DeviceSetupTest, RefusesAWritableFolderThatTakesNoFile)
{
    TestSupport::TempDir folder;
    TestSupport::WriteZip(folder / "app.apk", {{"assets/gcode.xml", "<config/>"}});
    const DeviceOptions android{Platform::Android, folder / "phone", folder / "app.apk", {}, {}, {}};
    // This call has to succeed, since it provides the writable folder that is made read-only
    // before the second call.
    const auto phone = PrepareDevice(android);
    const TestSupport::ReadOnlyFolder readOnly(phone.writableFolder);
    // A process running as root, for example, can write despite the permission bits; the refusal
    // cannot be provoked there, so the test is skipped.
    if (!readOnly.refusesWrites())
        GTEST_SKIP() << "this file system lets the process write anywhere";
    try {
        PrepareDevice(android);
        ADD_FAILURE() << "a read-only files/ folder was accepted";
    } catch (const PreUpdateHost::UsageError& error) {
        EXPECT_NE(std::string(error.what()).find("the writable folder " + phone.writableFolder + " takes no new file"),
            std::string::npos)
            << error.what();
    }
}

} // namespace
