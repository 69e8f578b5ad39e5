// The launch configuration: its reading at the creation step, the tips table, the update-info
// URL derived from it, and the background picture shown after the splash.
#include "launcher/GamePreUpdate.h"

#include "common/Files.h"
#include "engine/Device.h"
#include "engine/Log.h"
#include "launcher/LaunchConfiguration.h"
#include "launcher/PackagedFiles.h"
#include "storage/Utility.h"

#include <filesystem>

namespace GamePreUpdate {

using GameAsset::Utility;
using Tessera::Common::FileExists;

namespace {

// Relative on purpose: the folder search puts each root in front of it, and the loader is given it
// as it stands.
constexpr const char* kCachedConfiguration = "backgrounds/gcode.xml";

// Takes its own copy of the bytes, so the loaded object's buffer, which is only lent to the
// callback, stays as it was.
std::string TextWithoutByteOrderMark(std::vector<std::uint8_t> bytes)
{
    const std::vector<std::uint8_t> clean = Utility::RemoveUTF8BOM(std::move(bytes));
    return std::string(clean.begin(), clean.end());
}

} // namespace

// Chooses between a copy found in one of the three folders and the packaged one fetched by
// GetXMLConfigBack. Both ways set m_loadedTips and then call OnXMLConfigLoaded, even when no text
// could be used, so a bad configuration does not stop the launch.
void GamePreUpdate::LoadLoadingTips()
{
    bool present = false;
    for (const std::string& folder : {Utility::CommonResInPath(), Utility::CommonCachePath, Utility::CommonDataPath}) {
        const std::string path = folder + kCachedConfiguration;
        if (!FileExists(path))
            continue;
        // A configuration in the cache came from the server: one longer than its cap is not
        // read at all, and the packaged one is taken as when there is none.
        std::error_code unknown;
        // The error_code form does not throw. A file whose size cannot be told still counts as
        // present; the length check after loading covers it.
        const auto size = std::filesystem::file_size(path, unknown);
        if (!unknown && size > m_settings.limits.configurationBytes) {
            EngineHost::Log::Warning("the launch configuration " + path + " is longer than " +
                std::to_string(m_settings.limits.configurationBytes) + " bytes; the packaged one is read instead");
            // Drops a copy found in an earlier folder too: the loader gets only the relative name,
            // so this loop cannot steer it away from the overlong file.
            present = false;
            break;
        }
        present = true;
    }
    if (!present) {
        StartTask(GetXMLConfigBack([this] {
            m_loadedTips = true;
            OnXMLConfigLoaded();
        }));
        return;
    }
    m_assetsLoader->Load(kCachedConfiguration,
        [this](const GameAsset::LoadedObject& obj, const Arguments&) {
            if (const std::vector<std::uint8_t>* bytes = obj.bytes()) {
                const std::string text = TextWithoutByteOrderMark(*bytes);
                if (text.size() > m_settings.limits.configurationBytes)
                    EngineHost::Log::Warning("the launch configuration is longer than " +
                        std::to_string(m_settings.limits.configurationBytes) + " bytes; its texts are not used");
                else if (!text.empty())
                    OnLoadLoadingTips(text);
            }
            m_loadedTips = true;
            OnXMLConfigLoaded();
        },
        LoadModeType::Sync, LoadAssetType::Bytes, {});
}

void GamePreUpdate::OnLoadLoadingTips(const std::string& xmlstring)
{
    // Comes first because the splashtime texts looked up below are among those it reads.
    ReadLaunchConfiguration(xmlstring, Utility::sLoadTipsDict);
    struct Setting {
        std::int32_t id;
        float* field;
    };
    // Id 1 sets m_splashTime and id 2 m_lightTime. A missing text leaves the field alone silently,
    // an unreadable one with a warning.
    for (const Setting& setting : {Setting{1, &m_splashTime}, Setting{2, &m_lightTime}}) {
        const std::string text = Utility::GetLoadingTips("splashtime", setting.id);
        if (text.empty())
            continue;
        if (const std::optional<float> seconds = ParseSeconds(text))
            *setting.field = *seconds;
        else
            EngineHost::Log::Warning("launch configuration: splashtime " + std::to_string(setting.id) + " \"" + text +
                "\" is not a number of seconds; the default stays");
    }
}

// callBack is taken by value so that the coroutine keeps it across the wait; it runs after a
// failed request as well.
EngineHost::Task GamePreUpdate::GetXMLConfigBack(std::function<void()> callBack)
{
    // Disposed however the task ends, also when it is stopped while it waits.
    struct Disposer {
        std::shared_ptr<EngineHost::WebRequest> request;
        ~Disposer() { request->Dispose(); }
    };
    const Disposer www{EngineHost::WebRequest::Get(PackagedFileAddress("gcode.xml"))};
    // Set before sending, so that the cap holds from the first byte received.
    www.request->SetMaximumBodyBytes(m_settings.limits.configurationBytes);
    www.request->Send();
    // A request disposed elsewhere ends the wait too. The raw pointer stays valid because www, in
    // the same coroutine, shares ownership.
    EngineHost::WaitUntil done([sent = www.request.get()] { return sent->isDone() || sent->isDisposed(); });
    co_await done;
    if (www.request->error().empty())
        OnLoadLoadingTips(TextWithoutByteOrderMark(www.request->data()));
    else if (www.request->bodyTooLong())
        EngineHost::Log::Warning("the launch configuration is longer than " +
            std::to_string(m_settings.limits.configurationBytes) + " bytes; its texts are not used");
    if (callBack)
        callBack();
}

void GamePreUpdate::OnXMLConfigLoaded()
{
    const std::string scheme = Utility::IsMobileAndroid() ? "http://" : "https://";
    // An override is taken whole, scheme included; otherwise webpath 1 must hold neither a scheme
    // nor a closing slash, as both are added here.
    sGetUpdateUrl = m_settings.updateInfoUrlOverride.empty()
        ? scheme + Utility::GetLoadingTips("webpath", 1) + "/getPreUpdate.php"
        : m_settings.updateInfoUrlOverride;
    // Sent last, once the update address is in place for the steps that follow.
    OnMsgArrived(PreUpdateType::LoadSplashImage, {});
}

void GamePreUpdate::LoadBgImage()
{
    const EngineHost::DeviceProfile& device = EngineHost::Device::Profile();
    const auto names = BackgroundPictureNames(device.identifier, device.version);
    // The last name is the fallback, taken without looking for it; the first two count only when
    // the cache holds them, the first before the second.
    std::string chosen = names[2];
    if (FileExists(Utility::CommonCachePath + names[0]))
        chosen = names[0];
    else if (FileExists(Utility::CommonCachePath + names[1]))
        chosen = names[1];
    m_assetsLoader->Load(chosen,
        [this](const GameAsset::LoadedObject& obj, const Arguments&) {
            // Without a sprite the picture already shown stays.
            if (auto sprite = obj.sprite())
                m_bgImage->SetSprite(std::move(sprite));
        },
        LoadModeType::Sync, LoadAssetType::Image, {});
}

} // namespace GamePreUpdate
