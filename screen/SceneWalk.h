#pragma once

#include "engine/Engine.h"
#include "engine/Layout.h"

#include <functional>

namespace EngineHost {
class Button;
}

namespace PreUpdateScreen {

// A point on the screen in pixels, origin top-left, y down.
struct ScreenPoint {
    float x = 0;
    float y = 0;
};

// Where an object lies on the screen: x' = a·x + c·y + e, y' = b·x + d·y + f turns a point of
// its unrotated rectangle into the point shown, with the rotations of the object and of its
// ancestors about their pivots.
struct ScreenTransform {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    ScreenPoint Apply(ScreenPoint point) const
    {
        return {a * point.x + c * point.y + e, b * point.x + d * point.y + f};
    }
    // This transform after `inner`.
    ScreenTransform Then(const ScreenTransform& inner) const;
    // A counter-clockwise turn (as seen, y up) by `degrees` about `pivot`.
    static ScreenTransform Turn(float degrees, ScreenPoint pivot);
};

struct Placement {
    EngineHost::ScreenRect rect; // the layout rectangle, unrotated
    ScreenTransform transform; // what rotation makes of it
    float canvasScale = 1; // screen pixels per canvas unit of the object's canvas
};

// The corners of a rectangle as shown: top-left, top-right, bottom-right, bottom-left.
struct ShownQuad {
    ScreenPoint corners[4];
};
ShownQuad QuadOf(const EngineHost::ScreenRect& rect, const ScreenTransform& transform);
bool Contains(const ShownQuad& quad, ScreenPoint point);

// Visits the objects active in the hierarchy in draw order, on a screen of that size: the roots
// in creation order, each object before its children, the children in their order. An object
// that is not active hides its whole subtree.
void ForEachShownObject(EngineHost::Engine& engine, int screenWidth, int screenHeight,
    const std::function<void(const EngineHost::SceneObject&, const Placement&)>& visit);

// The button that a press at `point` reaches: the topmost shown element (image, raw image,
// text or button) under the point, then the button on it or on its nearest ancestor. Null
// when the topmost element belongs to no button or nothing is there.
EngineHost::Button* ButtonAt(EngineHost::Engine& engine, int screenWidth, int screenHeight, ScreenPoint point);

} // namespace PreUpdateScreen
