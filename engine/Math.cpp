/*
 * Turns Euler angles in degrees into quaternions and back. Multiplying two rotations applies the
 * right-hand one first, which is why Euler() has its z factor last. The way back reads the angles
 * off rotation matrix elements and wraps each into [0, 360).
 */
#include "engine/Math.h"

#include <numbers>

namespace EngineHost {
namespace {

constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
constexpr float kRadToDeg = 180.0f / std::numbers::pi_v<float>;

Quaternion AxisAngle(float ax, float ay, float az, float degrees)
{
    const float half = degrees * kDegToRad * 0.5f;
    const float s = std::sin(half);
    return {ax * s, ay * s, az * s, std::cos(half)};
}

float WrapDegrees(float degrees)
{
    // fmod keeps the sign of its input: -450 gives -90, which the next step lifts to 270.
    float wrapped = std::fmod(degrees, 360.0f);
    if (wrapped < 0)
        wrapped += 360.0f;
    // Values a hair below 360 print as 360; fold them to 0.
    if (wrapped >= 359.9999f)
        wrapped = 0;
    return wrapped;
}

} // namespace

Quaternion Quaternion::Euler(const Vector3& degrees)
{
    // z first, then x, then y, each about the fixed axes.
    return AxisAngle(0, 1, 0, degrees.y) * AxisAngle(1, 0, 0, degrees.x) * AxisAngle(0, 0, 1, degrees.z);
}

Quaternion Quaternion::operator*(const Quaternion& o) const
{
    return {
        w * o.x + x * o.w + y * o.z - z * o.y,
        w * o.y - x * o.z + y * o.w + z * o.x,
        w * o.z + x * o.y - y * o.x + z * o.w,
        w * o.w - x * o.x - y * o.y - z * o.z,
    };
}

Vector3 Quaternion::eulerAngles() const
{
    // Inverse of Euler(): rotation matrix elements of y * x * z.
    const float sinX = 2.0f * (w * x - y * z);
    // Rounding can push the sine just past 1, where asin returns NaN.
    const float clamped = std::fmax(-1.0f, std::fmin(1.0f, sinX));
    const float ex = std::asin(clamped);
    float ey = 0;
    float ez = 0;
    if (std::fabs(clamped) < 0.9999f) {
        ey = std::atan2(2.0f * (x * z + w * y), 1.0f - 2.0f * (x * x + y * y));
        ez = std::atan2(2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z));
    } else {
        // Near x = 90 or 270, y and z turn about the same line, so z stays 0 and y takes the
        // combined angle: (90, 30, 10) comes back as (90, 20, 0).
        ey = std::atan2(-2.0f * (x * z - w * y), 1.0f - 2.0f * (y * y + z * z));
    }
    return {WrapDegrees(ex * kRadToDeg), WrapDegrees(ey * kRadToDeg), WrapDegrees(ez * kRadToDeg)};
}

} // namespace EngineHost
