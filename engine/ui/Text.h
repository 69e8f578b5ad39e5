#pragma once

#include "engine/Component.h"

#include <string>

namespace EngineHost {

// A UI element that shows a text.
class Text : public Component {
public:
    const std::string& text() const { return m_text; }
    void SetText(std::string text) { m_text = std::move(text); }

private:
    std::string m_text;
};

} // namespace EngineHost
