// What stands between the files an update fetches and their first transfer: room for them in
// the cache's file system, and on mobile data the player's consent to a large download. Each
// short of its mark asks with an alert: confirm checks the room again or starts the downloads,
// cancel quits.
#include "launcher/GamePreUpdate.h"

#include "engine/Device.h"
#include "engine/ErrorText.h"
#include "engine/Log.h"
#include "launcher/LaunchConfiguration.h"
#include "launcher/QuestionTips.h"
#include "storage/Utility.h"

#include <cmath>
#include <limits>

namespace GamePreUpdate {

using GameAsset::Utility;

namespace {

// The listed bytes and the margin, rounded up; an absurd list saturates rather than wraps.
std::uint64_t BytesNeeded(std::int64_t bytes, double margin)
{
    const double needed =
        std::ceil(static_cast<double>(std::max<std::int64_t>(bytes, 0)) * (1.0 + std::max(margin, 0.0)));
    if (!(needed < static_cast<double>(std::numeric_limits<std::uint64_t>::max())))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(needed);
}

// On mobile data, an update larger than the settings allow asks the player first.
bool AsksForMobileData(std::int64_t bytes, const BeforeDownloadSettings& settings)
{
    return EngineHost::Device::reachability() == EngineHost::NetworkReachability::ReachableViaCarrierDataNetwork &&
        settings.mobileDataPromptBytes >= 0 && bytes > settings.mobileDataPromptBytes;
}

} // namespace

bool GamePreUpdate::MayStartDownloadsAtOnce(
    std::int64_t roomBytes, std::int64_t fetchBytes, std::optional<std::uint64_t> freeBytes) const
{
    const BeforeDownloadSettings& settings = m_settings.beforeDownloads;
    return freeBytes && *freeBytes >= BytesNeeded(roomBytes, settings.spaceMargin) &&
        !AsksForMobileData(fetchBytes, settings);
}

EngineHost::WaitUntil GamePreUpdate::RoomAndConsentFor(std::int64_t roomBytes, std::int64_t fetchBytes)
{
    m_downloadsMayStart = false;
    StartTask(CheckRoomAndConsent(roomBytes, fetchBytes));
    return EngineHost::WaitUntil([this] { return m_downloadsMayStart; });
}

EngineHost::Task GamePreUpdate::CheckRoomAndConsent(std::int64_t roomBytes, std::int64_t fetchBytes)
{
    const BeforeDownloadSettings& settings = m_settings.beforeDownloads;
    const std::uint64_t needed = BytesNeeded(roomBytes, settings.spaceMargin);
    const std::string folder = Utility::CommonCachePath;
    for (;;) {
        // A file system can take its time to answer (a network mount, a busy card): never here.
        auto probe =
            std::make_shared<BackgroundWork<std::uint64_t>>("free-space", [source = settings.freeSpace, folder] {
                return source ? source(folder) : FreeBytesOnFileSystemOf(folder);
            });
        co_await EngineHost::WaitUntil([work = probe.get()] { return work->done(); });
        std::uint64_t free = 0;
        try {
            free = probe->Take();
        } catch (const std::exception& error) {
            // Without a figure the downloads go ahead: each file still fails on its own if the
            // disk fills, and the earlier copy stays.
            EngineHost::Log::Warning(
                "the free space for the update cannot be told: " + folder + ": " + EngineHost::ErrorText(error));
            break;
        }
        if (free >= needed)
            break;
        EngineHost::Log::Warning("not enough free space for the update: " + folder + ": " + std::to_string(needed) +
            " bytes needed, " + std::to_string(free) + " free");
        co_await Ask(UpdateAlertType::NotEnoughSpace,
            FormatTip2(QuestionTipText(UpdateAlertType::NotEnoughSpace), Megabytes(needed), Megabytes(free)));
    }
    if (AsksForMobileData(fetchBytes, settings)) {
        const std::string size = Megabytes(static_cast<std::uint64_t>(fetchBytes));
        co_await Ask(UpdateAlertType::ConfirmDownloadSize,
            FormatTip(QuestionTipText(UpdateAlertType::ConfirmDownloadSize), size));
    }
    m_downloadsMayStart = true;
}

EngineHost::WaitUntil GamePreUpdate::Ask(UpdateAlertType type, const std::string& text)
{
    m_question = Question::Open;
    ShowAlert(type, text);
    return EngineHost::WaitUntil([this] {
        if (m_question != Question::Confirmed)
            return false;
        // Answered: the alert goes, and with it its kind, so that a later alert shown by a
        // message is not taken for this one.
        m_question = Question::None;
        m_alertType = UpdateAlertType::None;
        TakeDownAlert();
        return true;
    });
}

void GamePreUpdate::AnswerQuestion()
{
    if (m_question == Question::Open)
        m_question = Question::Confirmed;
}

} // namespace GamePreUpdate
