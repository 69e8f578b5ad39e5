#pragma once

namespace EngineHost {
class Engine;
}

namespace PreUpdateScreen {

class ScreenWindow;

// Enter and Escape press the launcher's alert buttons (confirm, cancel) of the launcher scene
// running in `engine`. A button takes no press while its alert is hidden, so the keys do
// nothing then; once the launcher scene is gone they do nothing at all.
void ConnectLauncherKeys(ScreenWindow& screen, EngineHost::Engine& engine);

} // namespace PreUpdateScreen
