#pragma once

#include "engine/Math.h"

namespace EngineHost {

// The layout rectangle and local rotation of a scene object, relative to its parent's
// rectangle (a root's parent rectangle is the screen, in canvas units). Axes: x to the right,
// y up. The anchors are fractions of the parent's rectangle: equal anchors pin a point, apart
// ones stretch the rectangle with the parent. `sizeDelta` is the size beyond the anchors' span,
// `anchoredPosition` the offset of the pivot from the anchors' point under the pivot.
struct RectTransform {
    Vector2 anchorMin{0.5f, 0.5f};
    Vector2 anchorMax{0.5f, 0.5f};
    Vector2 anchoredPosition;
    Vector2 sizeDelta{100, 100};
    Vector2 pivot{0.5f, 0.5f}; // normalised, 0 to 1 per axis
    Quaternion localRotation;

    // Rotates by Euler angles in degrees about the object's own axes.
    void Rotate(const Vector3& eulerDegrees) { localRotation = localRotation * Quaternion::Euler(eulerDegrees); }
    Vector3 localEulerAngles() const { return localRotation.eulerAngles(); }
};

} // namespace EngineHost
