/*
 * Feeds mouse, touch, key and quit events into SDL's own queue and checks what the screen makes of
 * them. Pushing an event only queues it; the next Frame steps the engine, which handles the queue,
 * so the effects are checked after that call. A last test, apart from input, checks the error
 * given when no Chinese font can be found.
 */
#include "ScreenFixture.h"

#include "engine/ui/Button.h"
#include "engine/ui/Text.h"
#include "screen/FontLookup.h"
#include "screen/ScreenError.h"
#include "support/TempDir.h"

#include <SDL2/SDL.h>

#include <cstdlib>

namespace ScreenTests {
namespace {

void PushMouse(Uint32 type, int x, int y, Uint32 which = 0)
{
    // Zeroed first, so fields not set below hold no stray values. SDL_PushEvent returns 1 when the
    // event was queued, and 0 when a filter dropped it.
    SDL_Event event{};
    event.type = type;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.which = which;
    event.button.x = x;
    event.button.y = y;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

void Click(int x, int y, Uint32 which = 0)
{
    PushMouse(SDL_MOUSEBUTTONDOWN, x, y, which);
    PushMouse(SDL_MOUSEBUTTONUP, x, y, which);
}

void Touch(float x, float y)
{
    for (const Uint32 type : {SDL_FINGERDOWN, SDL_FINGERUP}) {
        SDL_Event event{};
        event.type = type;
        // SDL gives finger positions as fractions of the window from 0 to 1, not in pixels.
        event.tfinger.x = x;
        event.tfinger.y = y;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
}

void Key(SDL_Keycode key)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

class ScreenInput : public ScreenFixture {
protected:
    // A button at (100, 50), 80 × 40, under a dialog that may hide it.
    void SetUp() override
    {
        OpenScreen();
        dialog = &Panel("Dialog", 50, 20, 200, 120, {0.2f, 0.2f, 0.2f, 1}).sceneObject();
        SceneObject& object = Place("Button", 50, 30, 80, 40, dialog);
        object.AddComponent<EngineHost::Image>();
        button = &object.AddComponent<EngineHost::Button>();
        button->AddClickHandler([this] { ++clicks; });
        // The label covers x 110 to 169 and y 60 to 79 on the screen, on top of the button, so a
        // press there tests that the text does not keep the click from it.
        Place("Label", 10, 10, 60, 20, &object).AddComponent<EngineHost::Text>().SetText("OK");
        // Lays the objects out once, so the button has its place before the first press arrives.
        Frame();
    }

    SceneObject* dialog = nullptr;
    EngineHost::Button* button = nullptr;
    int clicks = 0;
};

TEST_F(ScreenInput, APressAndReleaseOnAShownButtonClicksIt)
{
    struct Case {
        const char* what;
        std::function<void()> press;
        int expectedClicks;
    };
    const Case cases[] = {
        {"on the button", [] { Click(140, 70); }, 1},
        {"on the button's label", [] { Click(112, 62); }, 1},
        {"a touch on the button", [] { Touch(140.0f / 320, 70.0f / 180); }, 1},
        {"SDL's mouse copy of a touch counts once, as the touch", [] { Click(140, 70, SDL_TOUCH_MOUSEID); }, 0},
        {"beside the button, on the dialog", [] { Click(60, 30); }, 0},
        {"outside everything", [] { Click(300, 170); }, 0},
        {"pressed on the button, released beside it",
            [] {
                // The press alone must not count: the click needs the release on the button too.
                PushMouse(SDL_MOUSEBUTTONDOWN, 140, 70);
                PushMouse(SDL_MOUSEBUTTONUP, 10, 10);
            },
            0},
    };
    for (const Case& c : cases) {
        // The button and its counter are shared by all cases, so the count starts again for each.
        clicks = 0;
        c.press();
        Frame();
        EXPECT_EQ(clicks, c.expectedClicks) << c.what;
    }
}

TEST_F(ScreenInput, AHiddenOrCoveredButtonTakesNoPress)
{
    dialog->SetActive(false);
    Frame();
    Click(140, 70);
    Frame();
    EXPECT_EQ(clicks, 0) << "hidden with its dialog";

    dialog->SetActive(true);
    // Being a later sibling of the dialog, the cover is drawn over it and takes the press although
    // it is half transparent and has no button.
    Panel("Cover", 0, 0, 320, 180, {0, 0, 0, 0.5f});
    Frame();
    Click(140, 70);
    Frame();
    EXPECT_EQ(clicks, 0) << "under a panel drawn after it";
}

TEST_F(ScreenInput, EnterAndEscapeRunTheConfirmAndCancelActions)
{
    std::vector<std::string> actions;
    screen().SetConfirmAction([&] { actions.push_back("confirm"); });
    screen().SetCancelAction([&] { actions.push_back("cancel"); });
    // Return and the keypad's Enter are different keys to SDL, and both confirm; the letter at the
    // end must add nothing to the list.
    Key(SDLK_RETURN);
    Key(SDLK_KP_ENTER);
    Key(SDLK_ESCAPE);
    Key(SDLK_a);
    Frame();
    EXPECT_EQ(actions, (std::vector<std::string>{"confirm", "confirm", "cancel"}));
}

TEST_F(ScreenInput, ClosingTheWindowQuitsTheApplication)
{
    SDL_Event event{};
    event.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&event), 1);
    // Still false because the event is only waiting in the queue.
    EXPECT_FALSE(engine.quitRequested());
    Frame();
    EXPECT_TRUE(engine.quitRequested());
}

TEST(ScreenFont, WithoutAChineseFontTheErrorNamesThePackage)
{
    TestSupport::TempDir folder;
    const auto config = folder / "fonts.conf";
    // Points fontconfig at a folder that is never created, so it finds no fonts whatever the
    // machine has installed, and keeps its cache inside the temporary folder.
    TestSupport::WriteFile(config,
        "<?xml version=\"1.0\"?><fontconfig><dir>" + (folder / "none").string() + "</dir><cachedir>" +
            (folder / "cache").string() + "</cachedir></fontconfig>");
    const char* previous = std::getenv("FONTCONFIG_FILE");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string kept = previous ? previous : "";
    setenv("FONTCONFIG_FILE", config.c_str(), 1);
    try {
        PreUpdateScreen::FindChineseFont();
        ADD_FAILURE() << "a font was found with no font folder";
    } catch (const PreUpdateScreen::ScreenError& error) {
        EXPECT_NE(std::string(error.what()).find("fonts-wqy-microhei"), std::string::npos) << error.what();
    }
    // An unset variable is not the same as an empty one, so it is removed again if it was not
    // there before.
    if (previous)
        setenv("FONTCONFIG_FILE", kept.c_str(), 1);
    else
        unsetenv("FONTCONFIG_FILE");
    // With the environment restored the lookup must succeed, so the earlier failure may not stick.
    // This needs a Chinese font on the machine that runs the test.
    EXPECT_NE(PreUpdateScreen::FindChineseFont().find('/'), std::string::npos);
}

} // namespace
} // namespace ScreenTests
