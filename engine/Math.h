#pragma once

#include <cmath>

namespace EngineHost {

struct Vector2 {
    float x = 0;
    float y = 0;
    bool operator==(const Vector2&) const = default;
};

struct Vector3 {
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const Vector3&) const = default;
    Vector3 operator-() const { return {-x, -y, -z}; }
};

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const Rect&) const = default;
};

struct Color {
    float r = 1;
    float g = 1;
    float b = 1;
    float a = 1;
    bool operator==(const Color&) const = default;
};

// A rotation. Euler angles are in degrees and applied about z, then x, then y.
struct Quaternion {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 1;

    static Quaternion Euler(const Vector3& degrees);
    Quaternion operator*(const Quaternion& other) const;
    // Euler angles in degrees, each in [0, 360).
    Vector3 eulerAngles() const;
};

} // namespace EngineHost
