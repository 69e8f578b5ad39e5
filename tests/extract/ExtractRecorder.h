#pragma once

#include "engine/ErrorText.h"
#include "extract/FileExtractManager.h"
#include "support/TempDir.h"
#include "support/TestZip.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ExtractTest {

// Records what the extraction callbacks of one job receive, as readable lines:
// "single 40", "progress 12.5", "fail <name> | <error text>", "finish".
struct ExtractRecorder {
    std::vector<std::string> events;
    std::vector<float> single; // per-entry percentages in arrival order
    std::vector<float> overall; // job percentages in arrival order
    std::vector<std::string> failures;
    bool finished = false;

    Tessera::GameAssets::ThreadFinish Finish()
    {
        return [this] {
            events.push_back("finish");
            finished = true;
        };
    }
    Tessera::GameAssets::ThreadProgress Single()
    {
        return [this](float rate) {
            single.push_back(rate);
            events.push_back("single " + std::to_string(rate));
        };
    }
    Tessera::GameAssets::ThreadProgress Overall()
    {
        return [this](float rate) {
            overall.push_back(rate);
            events.push_back("progress " + std::to_string(rate));
        };
    }
    Tessera::GameAssets::ThreadFailure Failure()
    {
        return [this](const std::string& name, const std::exception_ptr& e) {
            failures.push_back(name + " | " + EngineHost::ErrorText(e));
            events.push_back("fail " + failures.back());
        };
    }

    // Pumps the service, as the driver's per-frame step does, until the job has finished.
    void PumpUntilFinished()
    {
        auto& manager = Tessera::GameAssets::FileExtractManager::Instance();
        ASSERT_TRUE(TestSupport::WaitUntil([&] {
            manager.ProcessMsg();
            return finished;
        })) << "the extraction job never reported Finish";
    }
};

// Varied text of `size` bytes that compresses like real files rather than like zeros.
inline std::string SampleText(std::size_t size, int seed = 1)
{
    std::string text;
    text.reserve(size + 64);
    for (int line = 0; text.size() < size; ++line)
        text += "entry " + std::to_string(seed) + " line " + std::to_string(line * 7919 % 10007) + " of the sample\n";
    text.resize(size);
    return text;
}

// A temporary folder per case, and no job left running or message left queued afterwards; the
// next case starts with the default number of threads.
class ExtractFixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        manager.StopAllJobs();
        manager.SetExtractThreads(0);
    }

    Tessera::GameAssets::FileExtractManager& manager = Tessera::GameAssets::FileExtractManager::Instance();
    TestSupport::TempDir temp;
};

} // namespace ExtractTest
