/*
 * Resolves anchored rectangles from the root down and lists objects for drawing. RectOnScreen
 * collects the ancestors, applies LayOut level by level with y up, and converts to y-down pixels
 * only at the end. DrawOrder uses the hierarchy alone, not the rectangles.
 */
#include "engine/Layout.h"

#include "engine/Engine.h"
#include "engine/SceneObject.h"
#include "engine/ui/CanvasScaler.h"

#include <utility>
#include <vector>

namespace EngineHost {

Rect LayOut(const Rect& parent, const RectTransform& rect)
{
    // The size is added to the anchor span: in a parent from 0 to 100, anchors 0 and 1, size -20,
    // pivot 0.5 and position 0 give extent 80 and start 50 - 40 = 10.
    const auto axis = [](float start, float length, float min, float max, float position, float size, float pivotAt) {
        const float low = start + min * length;
        const float high = start + max * length;
        const float extent = high - low + size;
        const float pivotPoint = low + (high - low) * pivotAt + position;
        return std::pair{pivotPoint - pivotAt * extent, extent};
    };
    const auto [x, width] = axis(parent.x, parent.width, rect.anchorMin.x, rect.anchorMax.x, rect.anchoredPosition.x,
        rect.sizeDelta.x, rect.pivot.x);
    const auto [y, height] = axis(parent.y, parent.height, rect.anchorMin.y, rect.anchorMax.y, rect.anchoredPosition.y,
        rect.sizeDelta.y, rect.pivot.y);
    return {x, y, width, height};
}

namespace {

void AppendShown(const SceneObject& object, std::vector<const SceneObject*>& order)
{
    // Returning before the children drops the whole subtree, so checking activeSelf is enough.
    if (!object.activeSelf())
        return;
    order.push_back(&object);
    for (const SceneObject* child : object.children())
        AppendShown(*child, order);
}

} // namespace

std::vector<const SceneObject*> DrawOrder(const Engine& engine)
{
    std::vector<const SceneObject*> order;
    for (const SceneObject* root : engine.RootObjects())
        AppendShown(*root, order);
    return order;
}

ScreenRect RectOnScreen(const SceneObject& object, int screenWidth, int screenHeight)
{
    std::vector<const SceneObject*> chain; // the object, then its ancestors
    for (const SceneObject* at = &object; at; at = at->parent())
        chain.push_back(at);

    const SceneObject& root = *chain.back();
    const CanvasScaler* scaler = root.GetComponent<CanvasScaler>();
    const float scale = scaler ? scaler->ScaleFactor(screenWidth, screenHeight) : 1.0f;
    Rect area{0, 0, static_cast<float>(screenWidth) / scale, static_cast<float>(screenHeight) / scale};
    // The canvas itself is the screen; everything else is laid out in its parent.
    const std::size_t laidOut = scaler ? chain.size() - 1 : chain.size();
    // Goes from the root's end of the chain down to the object; for the canvas itself nothing runs
    // and the area stays the full screen.
    for (std::size_t i = laidOut; i-- > 0;) {
        area = LayOut(area, chain[i]->rect());
    }
    // The top edge is flipped: screen height 600, scale 2, y 10 and height 50 give 600 - 120 =
    // 480.
    return {area.x * scale, static_cast<float>(screenHeight) - (area.y + area.height) * scale, area.width * scale,
        area.height * scale};
}

} // namespace EngineHost
