#pragma once

namespace EngineHost {

// How a picture fills its layout rectangle.
enum class PictureFit {
    Stretch, // the whole picture, scaled to the rectangle's shape
    Cover, // the picture keeps its shape and covers the rectangle, centred; what overhangs is cut
};

} // namespace EngineHost
