/*
 * Runs the launch as a state machine: OnMsgArrived records a message in m_curMsgType and runs its
 * handler before returning, and Update posts the next message once time, network or error
 * conditions on that state hold. Both share the download counters and errorTag, which InitFlags
 * resets on StartGame. Alerts and status lines pass through helpers that change the scene and tell
 * LaunchEvents together, so the two stay in step.
 */
#include "launcher/GamePreUpdate.h"

#include "common/ReplaceFile.h"
#include "engine/Device.h"
#include "engine/Engine.h"
#include "extract/FileExtractManager.h"
#include "fileio/FileStreamManager.h"
#include "launcher/LaunchConfiguration.h"
#include "launcher/LaunchEvents.h"
#include "log/GameOutLogTool.h"
#include "storage/Utility.h"

#include <fmt/format.h>

#include <algorithm>

namespace GamePreUpdate {

using EngineHost::Ref;
using GameAsset::Utility;

namespace {

void SetShown(const auto& element, bool shown) { element->sceneObject().SetActive(shown); }

bool NetworkReachable()
{
    const auto reachability = EngineHost::Device::reachability();
    return reachability == EngineHost::NetworkReachability::ReachableViaCarrierDataNetwork ||
        reachability == EngineHost::NetworkReachability::ReachableViaLocalAreaNetwork;
}

} // namespace

GamePreUpdate::GamePreUpdate(SceneReferences scene)
    : SceneReferences(std::move(scene))
    , m_settings(LaunchSettings::Current())
{
}

GamePreUpdate::~GamePreUpdate() = default;

void GamePreUpdate::Awake()
{
    EngineHost::Screen::SetOrientation(EngineHost::ScreenOrientation::AutoRotation);
    EngineHost::Screen::SetAutoRotation(
        {.landscapeLeft = true, .landscapeRight = true, .portrait = false, .portraitUpsideDown = false});
    Tessera::GameAssets::GameOutLogTool::Instance().Init();
    Utility::SwitchToCommon();
    // A launch cut short (power, a kill) may have left whole-file writes uncommitted beside the
    // installed archive and the local version list; nothing else writes there yet.
    Tessera::Common::RemoveStaleTemporaries(Utility::CacheRootPath);
    Tessera::Common::RemoveStaleTemporaries(Utility::CommonCachePath);
    Utility::CheckInstalledPathFiles();
    LoadLoadingTips();
}

void GamePreUpdate::OnMsgArrived(PreUpdateType type, const Arguments& args)
{
    LaunchEvents::Message(type, args);
    // Set before the handler runs and not restored afterwards: if a handler posts another message,
    // that later type is what remains when the outer call returns.
    m_curMsgType = type;
    switch (type) {
    case PreUpdateType::LoadSplashImage:
        LoadSplashImage();
        break;
    case PreUpdateType::PlaySplashImage:
        // Start of the fade; Update measures its elapsed time from here.
        m_splashShowtime = EngineHost::Time::time();
        SetShown(m_bgImage, false);
        SetShown(m_splashImage, true);
        break;
    case PreUpdateType::LoadSplashMovie:
        LoadMovie();
        break;
    case PreUpdateType::PlaySplashMovie:
        SetShown(m_bgImage, false);
        SetShown(m_splashImage, false);
        SetShown(m_splashMovie, true);
        break;
    case PreUpdateType::SplashFinished:
        SetShown(m_bgImage, true);
        SetShown(m_splashMovie, false);
        InitComponents();
        LoadBgImage();
        break;
    case PreUpdateType::GameInit:
        GameInit();
        break;
    case PreUpdateType::ExtractAsssets:
        CheckAndDecompressLocalBundles();
        break;
    case PreUpdateType::PreGetCDNInfo:
        PreLoadVersion();
        StartTask(PreGetCDNInfo());
        break;
    case PreUpdateType::PreCheckUpdate:
        PreCheckUpdate();
        break;
    case PreUpdateType::UpdatePreTips:
        // This message may come without arguments, in which case the stock tip is shown;
        // UpdateTips below needs two.
        ShowTipsMsg(args.empty() ? Utility::GetLoadingTips("loading", 7) : args[0].ToString());
        // Once the failure limit has raised the download alert it stays up: a file that was
        // still in transfer then must not put a status line without buttons in its place.
        if (errorTag)
            break;
        if (!m_rectPanel->sceneObject().activeSelf())
            SetShown(m_rectPanel, true);
        TakeDownAlert();
        break;
    case PreUpdateType::LoadAssembly:
        LoadAssembly();
        break;
    case PreUpdateType::DownWarning: {
        SetShown(m_rectMsg, false);
        TakeDownAlert();
        // Moves the state on without posting BeginDownload, so LaunchEvents hears of DownWarning
        // only.
        m_curMsgType = PreUpdateType::BeginDownload;
        // The floor keeps the two-decimal text from reading 0.00: an argument of 0.003 is shown as
        // 0.01.
        const float value = std::max(args[0].As<float>(), 0.01f);
        m_alertMsg->SetText(FormatTip(Utility::GetLoadingTips("loading", 4), fmt::format("{:.2f}", value)));
        break;
    }
    case PreUpdateType::DownloadError:
        SetShown(m_rectPanel, false);
        PutUpAlert({.message = type, .text = Utility::GetLoadingTips("loading", 5)});
        break;
    case PreUpdateType::NetWorkError:
        SetShown(m_rectPanel, false);
        PutUpAlert({.message = type, .text = Utility::GetLoadingTips("loading", 6)});
        break;
    case PreUpdateType::StartGame:
        InitFlags();
        break;
    case PreUpdateType::UpdateTips:
        // The arguments are the text and then the number, so "Files " and 40 give "Files 40%".
        ShowTipsMsg(args[0].ToString() + args[1].ToString() + "%");
        break;
    default: // None, CheckFilesVersion, BeginDownload, LoadingMsg, EnterGame, RestartDownLoad, others
        break;
    }
}

void GamePreUpdate::Update()
{
    // Tested each frame until the tips are loaded and a network is there. Clearing the flag before
    // posting makes GameInit go out once from here, even if SplashFinished comes again. The
    // reachability query stands last, so it is made only when the other conditions hold.
    if (m_curMsgType == PreUpdateType::SplashFinished && m_loadedTips && m_isCheckNetWork && NetworkReachable()) {
        m_isCheckNetWork = false;
        OnMsgArrived(PreUpdateType::GameInit, {});
    }
    const float now = EngineHost::Time::time();
    if (m_curMsgType == PreUpdateType::PlaySplashImage) {
        const float elapsed = now - m_splashShowtime;
        // Opaque up to m_lightTime, then linear down to zero at m_splashTime. With the initial 1
        // and 2 seconds, 1.5 seconds gives 1 - 0.5 / 1 = 0.5; the min holds alpha at 0 after 2
        // seconds. The movie is asked for one second later, past 3 seconds.
        const float alpha = elapsed <= m_lightTime
            ? 1.0f
            : 1.0f - std::min((elapsed - m_lightTime) / (m_splashTime - m_lightTime), 1.0f);
        ChangeSplashAlpha(alpha);
        if (elapsed > m_splashTime + 1)
            OnMsgArrived(PreUpdateType::LoadSplashMovie, {});
        // While the splash image is up, the loading animation, both message pumps and the error
        // escalation are skipped.
        return;
    }
    // m_deltaTime holds the time of the last animation step, not a difference. Steps are therefore
    // more than 100 ms apart whatever the frame rate, and its initial -10000 lets the first one
    // happen at once.
    if ((now - m_deltaTime) * 1000 > 100)
        StepLoadingAnimation();
    Tessera::GameAssets::FileExtractManager::Instance().ProcessMsg();
    Tessera::GameAssets::FileStreamManager::Instance().ProcessMsg();
    EscalateDownloadErrors();
}

void GamePreUpdate::StepAnimation(const Ref<EngineHost::Image>& image, const Sprites& frames, std::int32_t& index)
{
    // An absent image or an empty frame list is allowed; without this test, at() would throw on an
    // empty list.
    if (!image || frames.empty())
        return;
    const auto& frame = frames.at(static_cast<std::size_t>(index));
    image->SetSprite(frame);
    image->SetNativeSize();
    // The sprite's pivot is divided by its size to give a fraction: 32 in a width of 128 becomes
    // 0.25. It is set again for each frame because frames may differ in size or pivot.
    if (frame)
        image->sceneObject().rect().pivot = {
            frame->pivot().x / frame->rect().width, frame->pivot().y / frame->rect().height};
    // Wrapping after the step keeps index valid for the next call: three frames run 0, 1, 2, 0.
    if (++index >= static_cast<std::int32_t>(frames.size()))
        index = 0;
}

void GamePreUpdate::StepLoadingAnimation()
{
    StepAnimation(m_animImage1, m_loadSprs1, m_curLoadIdx1);
    StepAnimation(m_animImage2, m_loadSprs2, m_curLoadIdx2);
    StepAnimation(m_animImage3, m_loadSprs3, m_curLoadIdx3);
    if (m_rotateImage1)
        m_rotateImage1->sceneObject().rect().Rotate(roateAngle);
    if (m_rotateImage2)
        m_rotateImage2->sceneObject().rect().Rotate(-roateAngle);
    if (m_rotateImage3)
        m_rotateImage3->sceneObject().rect().Rotate(roateAngle);
    m_deltaTime = EngineHost::Time::time();
}

void GamePreUpdate::EscalateDownloadErrors()
{
    // Raises the alert only when an update is unfinished, failures have reached the limit and the
    // download manager reports none left to fetch. With 40 files needed, 30 loaded and a limit of
    // 10, the tenth failure raises it once GetNeedDownNum() is 0.
    if (m_curMsgType != PreUpdateType::StartGame && nowLoadedBundleNum != totalNeedUpdateNum &&
        totalNeedUpdateNum != 0 && nowErrorNums >= maxErrorNums && m_downloadManager->GetNeedDownNum() == 0 &&
        !errorTag) {
        // Latched before posting, so that later frames do not raise the alert again; UpdatePreTips
        // also reads it to leave the alert up.
        errorTag = true;
        OnMsgArrived(PreUpdateType::DownloadError, {});
    }
}

void GamePreUpdate::ShowAlert(UpdateAlertType type)
{
    // The enumerator's numeric value is the index among the "error" tips, so renumbering
    // UpdateAlertType changes which text is shown.
    ShowAlert(type, Utility::GetLoadingTips("error", static_cast<std::int32_t>(type)));
}

void GamePreUpdate::ShowAlert(UpdateAlertType type, const std::string& text)
{
    // Only this path records m_alertType; the DownloadError and NetWorkError messages call
    // PutUpAlert directly and leave it as it was.
    m_alertType = type;
    PutUpAlert({.type = type, .text = text});
}

void GamePreUpdate::PutUpAlert(const LaunchAlert& alert)
{
    SetShown(m_alertPanel, true);
    m_alertMsg->SetText(alert.text);
    LaunchEvents::Alert(alert);
}

void GamePreUpdate::TakeDownAlert()
{
    // With no panel up, no close is announced, so UpdatePreTips can call this for every status
    // line without telling watchers of a close that did not happen.
    if (!m_alertPanel->sceneObject().activeSelf())
        return;
    SetShown(m_alertPanel, false);
    LaunchEvents::AlertClosed();
}

void GamePreUpdate::ShowTipsMsg(const std::string& msg)
{
    m_rectMsg->SetText(msg);
    LaunchEvents::Status(msg);
}

EngineHost::TaskHandle GamePreUpdate::StepTimer(float time, std::function<void()> callBack)
{
    return StartTask(WaitForSecondsCallBack(time, std::move(callBack)));
}

// The parameters are taken by value because the coroutine outlives the call: its frame must own
// the callback across the wait, where a reference could dangle.
EngineHost::Task GamePreUpdate::WaitForSecondsCallBack(float time, std::function<void()> callBack)
{
    co_await EngineHost::WaitForSeconds(time);
    // Calling an empty std::function would throw std::bad_function_call, so a wait without a
    // callback is allowed.
    if (callBack)
        callBack();
}

void GamePreUpdate::InitComponents()
{
    // Cleared first, so that a second SplashFinished does not leave two handlers on a button and
    // run its action twice per click.
    m_btnConfirm->RemoveAllClickHandlers();
    m_btnConfirm->AddClickHandler([this] { OnConfirmClick(); });
    m_btnCancel->RemoveAllClickHandlers();
    m_btnCancel->AddClickHandler([this] { OnCancelClick(); });
}

void GamePreUpdate::OnConfirmClick()
{
    // Confirming answers an alert that asks (before the downloads); every other alert of the
    // launcher is final or clears by itself, and confirming it changes nothing.
    AnswerQuestion();
}

void GamePreUpdate::OnCancelClick() { EngineHost::Application::Quit(); }

void GamePreUpdate::InitFlags()
{
    // Lower than the 5 the member starts with, so this is not a plain return to the initial
    // values; maxErrorNums does go back to its initial 10.
    maxTryTimes = 2;
    curTimes = 0;
    wwwGetServerInfo.reset();
    errorTag = false;
    maxErrorNums = 10;
    nowErrorNums = 0;
    // A zero total also keeps EscalateDownloadErrors from firing once the state has moved past
    // StartGame.
    totalNeedUpdateNum = 0;
    nowLoadedBundleNum = 0;
}

} // namespace GamePreUpdate
