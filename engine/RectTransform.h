#pragma once

#include "engine/Math.h"

namespace EngineHost {

// The layout rectangle and local rotation of a scene object.
struct RectTransform {
    Vector2 anchoredPosition;
    Vector2 sizeDelta{100, 100};
    Vector2 pivot{0.5f, 0.5f}; // normalised, 0 to 1 per axis
    Quaternion localRotation;

    // Rotates by Euler angles in degrees about the object's own axes.
    void Rotate(const Vector3& eulerDegrees) { localRotation = localRotation * Quaternion::Euler(eulerDegrees); }
    Vector3 localEulerAngles() const { return localRotation.eulerAngles(); }
};

} // namespace EngineHost
