#pragma once

#include "engine/Math.h"
#include "engine/RectTransform.h"

#include <vector>

namespace EngineHost {

class Engine;
class SceneObject;

// A rectangle on the screen in pixels: origin at the screen's top-left corner, y down.
struct ScreenRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// Where the layout rectangle of `object` lies on a screen of that size. Each rectangle is laid
// out in its parent's; a root carrying a CanvasScaler is the canvas and covers the screen, its
// scale factor turning canvas units into pixels; any other root is laid out on the screen at
// one pixel per unit. Rotation does not move the rectangle.
ScreenRect RectOnScreen(const SceneObject& object, int screenWidth, int screenHeight);

// What a renderer draws, back to front: the roots in creation order, each followed by its
// children in order, depth first; an object not active in the hierarchy is left out with
// everything below it.
std::vector<const SceneObject*> DrawOrder(const Engine& engine);

// The rectangle that `rect` gives inside `parent` (both x right, y up, same units).
Rect LayOut(const Rect& parent, const RectTransform& rect);

} // namespace EngineHost
