/*
 * Walks the scene tree depth-first to work out where active objects appear on the screen, and
 * finds the button under a point from the same walk. Each step takes an object's layout rectangle,
 * adds the object's own rotation to the transform inherited from its parent, and hands both to a
 * callback. Hit testing relies on the visiting order: a later object lies above an earlier one, so
 * the last hit wins.
 */
#include "screen/SceneWalk.h"

#include "engine/ui/Button.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Text.h"

#include <cmath>
#include <numbers>

namespace PreUpdateScreen {

using namespace EngineHost;

namespace {

void Visit(const SceneObject& object, const ScreenTransform& parentTransform, int width, int height, float scale,
    const std::function<void(const SceneObject&, const Placement&)>& visit)
{
    if (object.IsDestroyed() || !object.activeSelf())
        return;
    Placement placement;
    placement.rect = RectOnScreen(object, width, height);
    placement.canvasScale = scale;
    const float degrees = object.rect().localEulerAngles().z;
    // The pivot's y counts from the bottom while screen y grows downward, hence the flip: with
    // rect.y 100 and height 50, pivot.y 1 gives 100 and pivot.y 0 gives 150.
    const ScreenPoint pivot{placement.rect.x + object.rect().pivot.x * placement.rect.width,
        placement.rect.y + (1 - object.rect().pivot.y) * placement.rect.height};
    // The object's own turn is applied first, because its pivot is in unrotated layout
    // coordinates; the parent's transform then carries the result along.
    placement.transform = degrees == 0 ? parentTransform : parentTransform.Then(ScreenTransform::Turn(degrees, pivot));
    visit(object, placement);
    for (const SceneObject* child : object.children())
        Visit(*child, placement.transform, width, height, scale, visit);
}

// The sign tells on which side of the line from-to the point lies; 0 means on the line.
float Cross(ScreenPoint from, ScreenPoint to, ScreenPoint point)
{
    return (to.x - from.x) * (point.y - from.y) - (to.y - from.y) * (point.x - from.x);
}

bool TakesPresses(const SceneObject& object)
{
    // An element without a button counts too, so an image above a button blocks it unless the
    // image is the button's descendant.
    return object.GetComponent<Image>() || object.GetComponent<RawImage>() || object.GetComponent<Text>() ||
        object.GetComponent<Button>();
}

} // namespace

ScreenTransform ScreenTransform::Then(const ScreenTransform& inner) const
{
    return {a * inner.a + c * inner.b, b * inner.a + d * inner.b, a * inner.c + c * inner.d, b * inner.c + d * inner.d,
        a * inner.e + c * inner.f + e, b * inner.e + d * inner.f + f};
}

ScreenTransform ScreenTransform::Turn(float degrees, ScreenPoint pivot)
{
    const float radians = degrees * std::numbers::pi_v<float> / 180.0f;
    const float cosine = std::cos(radians);
    const float sine = std::sin(radians);
    // Screen y points down, so a turn that is counter-clockwise as seen has these signs.
    ScreenTransform turn{cosine, -sine, sine, cosine, 0, 0};
    // The offset keeps the pivot in place. Turning 90 degrees about (10, 20) gives e = -10 and f =
    // 30, so (10, 20) stays put and (15, 20) moves up to (10, 15).
    turn.e = pivot.x - (turn.a * pivot.x + turn.c * pivot.y);
    turn.f = pivot.y - (turn.b * pivot.x + turn.d * pivot.y);
    return turn;
}

ShownQuad QuadOf(const ScreenRect& rect, const ScreenTransform& transform)
{
    const float right = rect.x + rect.width;
    const float bottom = rect.y + rect.height;
    return {{transform.Apply({rect.x, rect.y}), transform.Apply({right, rect.y}), transform.Apply({right, bottom}),
        transform.Apply({rect.x, bottom})}};
}

bool Contains(const ShownQuad& quad, ScreenPoint point)
{
    bool anyNegative = false;
    bool anyPositive = false;
    for (int i = 0; i < 4; ++i) {
        const float side = Cross(quad.corners[i], quad.corners[(i + 1) % 4], point);
        anyNegative = anyNegative || side < 0;
        anyPositive = anyPositive || side > 0;
    }
    // Accepting either sign makes the corners' winding irrelevant; a zero counts for neither, so
    // points on an edge are inside.
    return !(anyNegative && anyPositive);
}

void ForEachShownObject(Engine& engine, int screenWidth, int screenHeight,
    const std::function<void(const SceneObject&, const Placement&)>& visit)
{
    for (const SceneObject* root : engine.RootObjects()) {
        const auto* scaler = root->GetComponent<CanvasScaler>();
        const float scale = scaler ? scaler->ScaleFactor(screenWidth, screenHeight) : 1.0f;
        Visit(*root, ScreenTransform{}, screenWidth, screenHeight, scale, visit);
    }
}

Button* ButtonAt(Engine& engine, int screenWidth, int screenHeight, ScreenPoint point)
{
    const SceneObject* topmost = nullptr;
    ForEachShownObject(engine, screenWidth, screenHeight, [&](const SceneObject& object, const Placement& placement) {
        if (TakesPresses(object) && Contains(QuadOf(placement.rect, placement.transform), point))
            topmost = &object;
    });
    for (const SceneObject* at = topmost; at; at = at->parent()) {
        if (auto* button = at->GetComponent<Button>())
            return button;
    }
    return nullptr;
}

} // namespace PreUpdateScreen
