#pragma once

#include "engine/Device.h"
#include "storage/Utility.h"

#include <gtest/gtest.h>

namespace StorageTest {

// A test that chooses its own device profiles: Utility takes its paths from each profile chosen,
// and the profile in force before the test is put back afterwards.
class DeviceProfileFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        EngineHost::Device::Use(m_savedProfile);
        GameAsset::Utility::Initialise();
    }
    static void UseDevice(const EngineHost::DeviceProfile& profile)
    {
        EngineHost::Device::Use(profile);
        GameAsset::Utility::Initialise();
    }

private:
    EngineHost::DeviceProfile m_savedProfile = EngineHost::Device::Profile();
};

} // namespace StorageTest
