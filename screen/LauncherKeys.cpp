/*
 * Binds the screen's confirm and cancel actions to the launcher's alert buttons, looking the
 * driver up at each press instead of keeping a pointer to it.
 */
#include "screen/LauncherKeys.h"

#include "launcher/GamePreUpdate.h"
#include "launcher/LauncherScene.h"
#include "screen/ScreenWindow.h"

namespace PreUpdateScreen {

void ConnectLauncherKeys(ScreenWindow& screen, EngineHost::Engine& engine)
{
    // `engine` is captured by reference and must outlive these actions.
    const auto press = [&engine](auto button) {
        return [&engine, button] {
            if (GamePreUpdate::GamePreUpdate* driver = GamePreUpdate::FindDriver(engine); driver && driver->*button)
                (driver->*button)->Click();
        };
    };
    screen.SetConfirmAction(press(&GamePreUpdate::GamePreUpdate::m_btnConfirm));
    screen.SetCancelAction(press(&GamePreUpdate::GamePreUpdate::m_btnCancel));
}

} // namespace PreUpdateScreen
